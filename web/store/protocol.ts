// The store-extension protocol. An extension is a small web service described
// by a JSON manifest; its catalogue pages and download descriptions sit at
// fixed relative paths beside the manifest:
//   catalog/<type>/<id>/<extra>.json   a page of book previews
//   download/<type>/<id>.json          where a book's EPUB lives
// Everything an extension sends is outside input: each answer is validated
// here into a record holding only the fields the store understands, and
// addresses must be https (plain http only on the loopback host).

export type ExtensionResource = "catalog" | "book" | "download";

export interface CatalogExtraOption {
  value: string;
  label?: string;
}

export interface CatalogExtra {
  name: string;
  label?: string;
  /** A string option is both value and label. */
  options?: (string | CatalogExtraOption)[];
}

export interface ExtensionCatalog {
  id: string;
  type: "book";
  name: string;
  description?: string;
  extra?: CatalogExtra[];
}

export interface ExtensionManifest {
  schemaVersion: 1;
  id: string;
  version: string;
  name: string;
  description: string;
  resources: ExtensionResource[];
  types: "book"[];
  catalogs: ExtensionCatalog[];
  logo?: string;
  background?: string;
  contactEmail?: string;
  behaviorHints?: Record<string, unknown>;
}

export interface BookPreview {
  id: string;
  title: string;
  authors?: string[];
  coverUrl?: string;
  description?: string;
  published?: string;
  language?: string;
  contentKey?: string;
  tags?: string[];
  downloadHint?: { filename?: string };
}

export interface CatalogResponse {
  books: BookPreview[];
  hasMore?: boolean;
  nextSkip?: number;
}

export interface DownloadItem {
  url: string;
  format: "epub";
  filename: string;
  contentType?: string;
  sizeBytes?: number;
  sha256?: string;
}

export interface DownloadResponse {
  downloads: DownloadItem[];
}

type Json = Record<string, unknown>;

const EXTENSION_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{1,63}$/;
const CATALOG_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/;
const RESOURCES: readonly string[] = ["catalog", "book", "download"];

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isFilled(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

function isStringList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === "string");
}

/** Copies the optional string fields of `source` that are strings. */
function keepStrings<K extends string>(source: Json, keys: readonly K[]): Partial<Record<K, string>> {
  const kept: Partial<Record<K, string>> = {};
  for (const key of keys) if (typeof source[key] === "string") kept[key] = source[key] as string;
  return kept;
}

function validateExtraOption(option: unknown): string | CatalogExtraOption {
  if (typeof option === "string") return option;
  if (!isObject(option) || !isFilled(option.value)) throw new Error("Catalog extra options are invalid");
  return { value: option.value, ...keepStrings(option, ["label"] as const) };
}

function validateExtra(item: unknown): CatalogExtra {
  if (!isObject(item) || !isFilled(item.name)) throw new Error("Catalog extra items need a name");
  const extra: CatalogExtra = { name: item.name, ...keepStrings(item, ["label"] as const) };
  if (item.options !== undefined) {
    if (!Array.isArray(item.options)) throw new Error("Catalog extra options are invalid");
    extra.options = item.options.map(validateExtraOption);
  }
  return extra;
}

export function validateCatalog(value: unknown): ExtensionCatalog {
  if (!isObject(value)) throw new Error("Catalog must be an object");
  if (typeof value.id !== "string" || !CATALOG_ID.test(value.id)) throw new Error("Catalog id is invalid");
  if (value.type !== "book") throw new Error("Only book catalogs are supported");
  if (!isFilled(value.name)) throw new Error("Catalog name is required");
  const catalog: ExtensionCatalog = { id: value.id, type: "book", name: value.name, ...keepStrings(value, ["description"] as const) };
  if (value.extra !== undefined) {
    if (!Array.isArray(value.extra)) throw new Error("Catalog extra must be an array");
    catalog.extra = value.extra.map(validateExtra);
  }
  return catalog;
}

export function validateManifest(value: unknown): ExtensionManifest {
  if (!isObject(value)) throw new Error("Manifest must be a JSON object");
  if (value.schemaVersion !== 1) throw new Error("Unsupported extension schema version");
  if (typeof value.id !== "string" || !EXTENSION_ID.test(value.id)) throw new Error("Extension id is invalid");
  if (!isFilled(value.version)) throw new Error("Extension version is required");
  if (!isFilled(value.name)) throw new Error("Extension name is required");
  if (!isFilled(value.description)) throw new Error("Extension description is required");
  const { resources, types, catalogs } = value;
  if (!Array.isArray(resources) || !resources.every((r) => typeof r === "string" && RESOURCES.includes(r))) {
    throw new Error("Extension resources are invalid");
  }
  if (!resources.includes("catalog") || !resources.includes("download")) {
    throw new Error("Store extensions must expose catalog and download");
  }
  if (!Array.isArray(types) || !types.every((t) => t === "book")) throw new Error("Extension types are invalid");
  if (!Array.isArray(catalogs) || catalogs.length === 0) throw new Error("Extension must expose at least one catalog");
  const manifest: ExtensionManifest = {
    schemaVersion: 1,
    id: value.id,
    version: value.version,
    name: value.name,
    description: value.description,
    resources: [...resources] as ExtensionResource[],
    types: [...types] as "book"[],
    catalogs: catalogs.map(validateCatalog),
    ...keepStrings(value, ["logo", "background", "contactEmail"] as const),
  };
  if (isObject(value.behaviorHints)) manifest.behaviorHints = value.behaviorHints;
  return manifest;
}

export function validateBookPreview(value: unknown): BookPreview {
  if (!isObject(value)) throw new Error("Book preview must be an object");
  if (!isFilled(value.id) || !isFilled(value.title)) throw new Error("Book preview requires id and title");
  const book: BookPreview = {
    id: value.id,
    title: value.title,
    ...keepStrings(value, ["coverUrl", "description", "published", "language", "contentKey"] as const),
  };
  for (const key of ["authors", "tags"] as const) {
    if (value[key] === undefined) continue;
    if (!isStringList(value[key])) throw new Error(`${key} must be an array of strings`);
    book[key] = [...value[key]];
  }
  if (isObject(value.downloadHint)) book.downloadHint = keepStrings(value.downloadHint, ["filename"] as const);
  return book;
}

export function validateCatalogResponse(value: unknown): CatalogResponse {
  if (!isObject(value) || !Array.isArray(value.books)) throw new Error("Catalog response must include books");
  const response: CatalogResponse = { books: value.books.map(validateBookPreview) };
  if (typeof value.hasMore === "boolean") response.hasMore = value.hasMore;
  if (typeof value.nextSkip === "number") response.nextSkip = value.nextSkip;
  return response;
}

function validateDownloadItem(value: unknown): DownloadItem {
  if (!isObject(value)) throw new Error("Download item must be an object");
  if (!isFilled(value.url) || !isAllowedRemoteUrl(value.url)) throw new Error("Download URL must be HTTPS");
  if (value.format !== "epub") throw new Error("Only EPUB downloads are supported");
  if (!isFilled(value.filename)) throw new Error("Download filename is required");
  const item: DownloadItem = { url: value.url, format: "epub", filename: value.filename, ...keepStrings(value, ["contentType", "sha256"] as const) };
  if (typeof value.sizeBytes === "number") item.sizeBytes = value.sizeBytes;
  return item;
}

export function validateDownloadResponse(value: unknown): DownloadResponse {
  if (!isObject(value) || !Array.isArray(value.downloads)) throw new Error("Download response must include downloads");
  return { downloads: value.downloads.map(validateDownloadItem) };
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

/** https anywhere; plain http only on the loopback host (an extension in development). */
export function isAllowedRemoteUrl(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  return url.protocol === "https:" || (url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname));
}

/** The manifest address for what the user typed; throws the message to show. */
export function normalizeManifestUrl(text: string): string {
  const trimmed = text.trim();
  if (!trimmed) throw new Error("Enter a manifest URL");
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    throw new Error("Manifest URL is not valid");
  }
  if (!isAllowedRemoteUrl(url.href)) throw new Error("Extensions must use HTTPS, except localhost in development");
  if (url.pathname.endsWith("/")) url.pathname += "manifest.json";
  else if (!url.pathname.endsWith(".json")) url.pathname += "/manifest.json";
  url.hash = "";
  return url.href;
}

export type ExtraArguments = Record<string, string | number | undefined | null>;

export interface ResourceRequest {
  manifestUrl: string;
  resource: ExtensionResource;
  type: string;
  id: string;
  extra?: ExtraArguments;
}

/** The address of one resource of an extension, beside its manifest. */
export function buildExtensionResourceUrl({ manifestUrl, resource, type, id, extra = {} }: ResourceRequest): string {
  const base = new URL(".", manifestUrl);
  const encodedId = encodeURIComponent(id);
  let relative: string;
  if (resource === "catalog") {
    const args = Object.entries(extra)
      .filter(([, value]) => value !== undefined && value !== null && value !== "")
      .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`)
      .join("&");
    relative = `catalog/${type}/${encodedId}/${args || "skip=0"}.json`;
  } else {
    relative = `${resource}/${type}/${encodedId}.json`;
  }
  return new URL(relative, base).href;
}

/**
 * GETs a JSON answer. A status other than 2xx throws `failure` + the status;
 * an answer that is not JSON (an HTML error page, say) throws too.
 */
export async function fetchJson(url: string, failure: string, signal?: AbortSignal): Promise<unknown> {
  const response = await fetch(url, { method: "GET", headers: { accept: "application/json" }, signal });
  if (!response.ok) throw new Error(failure + response.status);
  return response.json();
}

export function fetchCatalogPage(manifestUrl: string, catalogId: string, extra: ExtraArguments): Promise<CatalogResponse> {
  const url = buildExtensionResourceUrl({ manifestUrl, resource: "catalog", type: "book", id: catalogId, extra });
  return fetchJson(url, "Catalog returned ").then(validateCatalogResponse);
}

export function fetchDownloadDescription(manifestUrl: string, bookId: string): Promise<DownloadResponse> {
  const url = buildExtensionResourceUrl({ manifestUrl, resource: "download", type: "book", id: bookId });
  return fetchJson(url, "Download returned ").then(validateDownloadResponse);
}
