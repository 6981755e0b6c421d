// The two extensions every Store starts with, served from the maker's web origin.
import { makerService } from "virtual:ovrel-settings";
import type { ExtensionManifest } from "./protocol";

export const STANDARD_EBOOKS_EXTENSION_PATH = "/extensions/standard-ebooks/manifest.json";
export const OVREL_AUTHORS_EXTENSION_PATH = "/extensions/ovrel-authors/manifest.json";

export interface ExtensionSource {
  manifestUrl: string;
  manifest: ExtensionManifest;
}

const searchSkipLimit = [
  { name: "search", label: "Search" },
  { name: "skip", label: "Skip" },
  { name: "limit", label: "Limit" },
];

/** In this order; `origin` is the maker's web origin without a trailing slash. */
export function getBuiltInExtensions(origin: string = makerService): ExtensionSource[] {
  const domain = webDomain(origin);
  return [
    {
      manifestUrl: origin + STANDARD_EBOOKS_EXTENSION_PATH,
      manifest: {
        schemaVersion: 1,
        id: "standard-ebooks",
        version: "1.0.0",
        name: "Standard Ebooks",
        description: `A test store extension backed by ${domain}.`,
        resources: ["catalog", "book", "download"],
        types: ["book"],
        catalogs: [
          {
            id: "standard-ebooks",
            type: "book",
            name: "Standard Ebooks",
            description: "Free public-domain ebooks from Standard Ebooks.",
            extra: [
              ...searchSkipLimit,
              {
                name: "sort",
                label: "Sort",
                options: [
                  { value: "newest", label: "Release date" },
                  { value: "relevance", label: "Relevance" },
                  { value: "author-alpha", label: "Author" },
                  { value: "reading-ease", label: "Reading ease" },
                  { value: "length", label: "Length" },
                  { value: "popularity", label: "Popularity" },
                ],
              },
            ],
          },
        ],
      },
    },
    {
      manifestUrl: origin + OVREL_AUTHORS_EXTENSION_PATH,
      manifest: {
        schemaVersion: 1,
        id: "ovrel-authors",
        version: "1.0.0",
        name: "Ovrel",
        description: "Books shared directly by their authors.",
        resources: ["catalog", "book", "download"],
        types: ["book"],
        catalogs: [
          {
            id: "from-the-authors",
            type: "book",
            name: "From the authors",
            description: "Books shared directly by their authors.",
            extra: searchSkipLimit,
          },
        ],
      },
    },
  ];
}

/** The project's web domain: the origin's host without a leading "api." or "www.". */
function webDomain(origin: string): string {
  try {
    return new URL(origin).hostname.replace(/^(api|www)\./, "");
  } catch {
    return origin;
  }
}
