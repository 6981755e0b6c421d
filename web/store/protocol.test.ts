import { afterEach, describe, expect, it, vi } from "vitest";
import {
  buildExtensionResourceUrl,
  fetchCatalogPage,
  fetchDownloadDescription,
  isAllowedRemoteUrl,
  normalizeManifestUrl,
  validateBookPreview,
  validateCatalogResponse,
  validateDownloadResponse,
  validateManifest,
} from "./protocol";

const catalog = { id: "fiction", type: "book", name: "Fiction" };
const manifest = {
  schemaVersion: 1,
  id: "shelf",
  version: "1.0.0",
  name: "Shelf",
  description: "Books.",
  resources: ["catalog", "download"],
  types: ["book"],
  catalogs: [catalog],
};

// One row per message, in the order the checks run: each row breaks one rule
// of an otherwise valid manifest, and every rule before it still holds.
// To add a case, add a row where its rule stands in that order.
const manifestCases: [string, unknown, string][] = [
  ["a list", [manifest], "Manifest must be a JSON object"],
  ["schema version 2", { ...manifest, schemaVersion: 2 }, "Unsupported extension schema version"],
  ["a one-character id", { ...manifest, id: "a" }, "Extension id is invalid"],
  ["an id starting with a dot", { ...manifest, id: ".shelf" }, "Extension id is invalid"],
  ["an id of 65 characters", { ...manifest, id: "a".repeat(65) }, "Extension id is invalid"],
  ["a blank version", { ...manifest, version: "  " }, "Extension version is required"],
  ["no name", { ...manifest, name: undefined }, "Extension name is required"],
  ["a blank description", { ...manifest, description: "" }, "Extension description is required"],
  ["an unknown resource", { ...manifest, resources: ["catalog", "download", "stream"] }, "Extension resources are invalid"],
  ["no download resource", { ...manifest, resources: ["catalog", "book"] }, "Store extensions must expose catalog and download"],
  ["a type other than book", { ...manifest, types: ["movie"] }, "Extension types are invalid"],
  ["no catalogue", { ...manifest, catalogs: [] }, "Extension must expose at least one catalog"],
  ["a catalogue that is text", { ...manifest, catalogs: ["fiction"] }, "Catalog must be an object"],
  ["a catalogue id with a slash", { ...manifest, catalogs: [{ ...catalog, id: "a/b" }] }, "Catalog id is invalid"],
  ["a movie catalogue", { ...manifest, catalogs: [{ ...catalog, type: "movie" }] }, "Only book catalogs are supported"],
  ["a catalogue without a name", { ...manifest, catalogs: [{ ...catalog, name: " " }] }, "Catalog name is required"],
  ["extra that is an object", { ...manifest, catalogs: [{ ...catalog, extra: {} }] }, "Catalog extra must be an array"],
  ["an extra item without a name", { ...manifest, catalogs: [{ ...catalog, extra: [{ label: "Sort" }] }] }, "Catalog extra items need a name"],
  [
    "an option without a value",
    { ...manifest, catalogs: [{ ...catalog, extra: [{ name: "sort", options: [{ label: "New" }] }] }] },
    "Catalog extra options are invalid",
  ],
];

describe("validateManifest", () => {
  it.each(manifestCases)("refuses %s", (_case, value, message) => {
    expect(() => validateManifest(value)).toThrow(new Error(message));
  });

  it("keeps the known fields, drops the rest, accepts a one-character catalogue id and an empty type list", () => {
    const cleaned = validateManifest({
      ...manifest,
      types: [],
      logo: "https://shelf.example/logo.png",
      background: 7,
      behaviorHints: { adult: false },
      secret: "dropped",
      catalogs: [{ ...catalog, id: "a", description: 3, extra: [{ name: "sort", label: "Sort", options: ["new", { value: "old", label: "Old", x: 1 }] }] }],
    });
    expect(cleaned).toEqual({
      ...manifest,
      types: [],
      logo: "https://shelf.example/logo.png",
      behaviorHints: { adult: false },
      catalogs: [{ ...catalog, id: "a", extra: [{ name: "sort", label: "Sort", options: ["new", { value: "old", label: "Old" }] }] }],
    });
  });
});

describe("the answers of an extension", () => {
  it.each([
    ["a page without books", { hasMore: true }, "Catalog response must include books"],
    ["a book that is text", { books: ["b1"] }, "Book preview must be an object"],
    ["a book without a title", { books: [{ id: "b1", title: " " }] }, "Book preview requires id and title"],
    ["authors given as text", { books: [{ id: "b1", title: "T", authors: "Ann" }] }, "authors must be an array of strings"],
    ["tags with a number", { books: [{ id: "b1", title: "T", tags: ["a", 1] }] }, "tags must be an array of strings"],
  ])("a catalogue page refuses %s", (_case, value, message) => {
    expect(() => validateCatalogResponse(value)).toThrow(new Error(message));
  });

  it("a catalogue page keeps what the store shows", () => {
    const page = validateCatalogResponse({
      books: [{ id: "b1", title: "T", authors: ["Ann"], coverUrl: 5, language: "en", downloadHint: { filename: "t.epub", size: 3 }, extra: 1 }],
      hasMore: "yes",
      nextSkip: 24,
    });
    expect(page).toEqual({ books: [{ id: "b1", title: "T", authors: ["Ann"], language: "en", downloadHint: { filename: "t.epub" } }], nextSkip: 24 });
    expect(validateBookPreview({ id: "b", title: "T", downloadHint: "x" })).toEqual({ id: "b", title: "T" });
  });

  const item = { url: "https://shelf.example/b1.epub", format: "epub", filename: "b1.epub" };
  it.each([
    ["no list", {}, "Download response must include downloads"],
    ["an item that is text", { downloads: ["x"] }, "Download item must be an object"],
    ["http to a remote host", { downloads: [{ ...item, url: "http://shelf.example/b1.epub" }] }, "Download URL must be HTTPS"],
    ["a file address", { downloads: [{ ...item, url: "file:///etc/passwd" }] }, "Download URL must be HTTPS"],
    ["a PDF", { downloads: [{ ...item, format: "pdf" }] }, "Only EPUB downloads are supported"],
    ["a blank file name", { downloads: [{ ...item, filename: "" }] }, "Download filename is required"],
  ])("a download description refuses %s", (_case, value, message) => {
    expect(() => validateDownloadResponse(value)).toThrow(new Error(message));
  });

  it("a download description keeps typed optional fields", () => {
    expect(validateDownloadResponse({ downloads: [{ ...item, sizeBytes: "9", sha256: "ab", contentType: "application/epub+zip" }] })).toEqual({
      downloads: [{ ...item, sha256: "ab", contentType: "application/epub+zip" }],
    });
  });
});

describe("addresses", () => {
  it.each([
    ["https://shelf.example/x", true],
    ["http://shelf.example/x", false],
    ["http://localhost:8080/x", true],
    ["http://127.0.0.1/x", true],
    ["http://[::1]:3000/x", true],
    ["http://127.0.0.2/x", false],
    ["ftp://shelf.example/x", false],
    ["not an address", false],
  ])("%s allowed: %s", (address, allowed) => {
    expect(isAllowedRemoteUrl(address)).toBe(allowed);
  });

  it.each([
    ["  https://shelf.example/store  ", "https://shelf.example/store/manifest.json"],
    ["https://shelf.example/store/", "https://shelf.example/store/manifest.json"],
    ["https://shelf.example/index.json", "https://shelf.example/index.json"],
    ["https://shelf.example", "https://shelf.example/manifest.json"],
    ["https://shelf.example/store?lang=en#top", "https://shelf.example/store/manifest.json?lang=en"],
    ["http://localhost:9000/dev", "http://localhost:9000/dev/manifest.json"],
  ])("%s is the manifest %s", (typed, expected) => {
    expect(normalizeManifestUrl(typed)).toBe(expected);
  });

  it.each([
    ["   ", "Enter a manifest URL"],
    ["shelf.example/store", "Manifest URL is not valid"],
    ["http://shelf.example/store", "Extensions must use HTTPS, except localhost in development"],
  ])("%j is refused", (typed, message) => {
    expect(() => normalizeManifestUrl(typed)).toThrow(new Error(message));
  });

  it("resources sit beside the manifest", () => {
    const manifestUrl = "https://shelf.example/books/manifest.json?v=2";
    const catalogUrl = (extra?: Record<string, string | number | undefined>) =>
      buildExtensionResourceUrl({ manifestUrl, resource: "catalog", type: "book", id: "fiction", extra });
    expect(catalogUrl({ skip: 0, limit: 24, sort: "newest" })).toBe("https://shelf.example/books/catalog/book/fiction/skip=0&limit=24&sort=newest.json");
    expect(catalogUrl({ skip: 0, limit: 24, sort: "", search: "" })).toBe("https://shelf.example/books/catalog/book/fiction/skip=0&limit=24.json");
    expect(catalogUrl({ search: "war & peace", skip: 48 })).toBe("https://shelf.example/books/catalog/book/fiction/search=war%20%26%20peace&skip=48.json");
    expect(catalogUrl()).toBe("https://shelf.example/books/catalog/book/fiction/skip=0.json");
    expect(buildExtensionResourceUrl({ manifestUrl, resource: "download", type: "book", id: "b/1?" })).toBe(
      "https://shelf.example/books/download/book/b%2F1%3F.json",
    );
  });
});

describe("requests", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("ask for JSON at the resource address and fail on a status other than 2xx or an answer that is not JSON", async () => {
    const seen: [string, unknown][] = [];
    const answers = [Response.json({ books: [] }), new Response("<html>oops</html>", { status: 500 }), new Response("<html>oops</html>", { status: 200 })];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      seen.push([url, init.headers]);
      return answers.shift();
    });
    const manifestUrl = "http://127.0.0.1:9000/shelf/manifest.json";
    await expect(fetchCatalogPage(manifestUrl, "all", { skip: 0, limit: 24, sort: "", search: "" })).resolves.toEqual({ books: [] });
    await expect(fetchCatalogPage(manifestUrl, "all", { skip: 24, limit: 24, sort: "title", search: "emma" })).rejects.toThrow("Catalog returned 500");
    await expect(fetchDownloadDescription(manifestUrl, "b1")).rejects.toThrow();
    expect(seen).toEqual([
      ["http://127.0.0.1:9000/shelf/catalog/book/all/skip=0&limit=24.json", { accept: "application/json" }],
      ["http://127.0.0.1:9000/shelf/catalog/book/all/skip=24&limit=24&sort=title&search=emma.json", { accept: "application/json" }],
      ["http://127.0.0.1:9000/shelf/download/book/b1.json", { accept: "application/json" }],
    ]);
  });
});
