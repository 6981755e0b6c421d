// The books on this computer: EPUB files in the `books` folder of the local
// data folder, their reading positions in the store file
// `book-locations.json`, and an in-memory cache of their metadata so that the
// library lists without parsing each book again. A file's name is its identity.
//
// The page cannot see file times (the file-system plugin offers no stat), so a
// cached entry stays valid until the file leaves the folder or is rewritten
// through this module.
import { exists, mkdir, readDir, readFile, remove, writeFile } from "../platform/fs";
import { appLocalDataDir, join } from "../platform/path";
import { Store } from "../platform/store";
import { libraryCloud } from "./cloud";
import { DEFAULT_BOOK_FILENAME, isSafeFileName, numberedFileName, storageFileName } from "./bookNames";
import { sha256Hex } from "./metadata";
import { shareEpub } from "./sharedEpub";

export const BOOKS_FOLDER = "books";
export const BOOK_LOCATIONS_STORE = "book-locations.json";

export interface LocalBookFile {
  filename: string;
  path: string;
  title?: string;
  author?: string;
  cover: Blob | null;
  contentKey?: string;
  modifiedAt?: number;
}

export interface BookInfo {
  title?: string;
  author?: string;
  cover?: Blob | null;
  contentKey?: string;
}

interface CacheEntry {
  book: LocalBookFile;
  modifiedAt?: number;
  /** SHA-256 of the bytes the metadata was read from. */
  digest?: string;
}

const metadataCache = new Map<string, CacheEntry>();
/** Books being parsed now: a listing that starts meanwhile waits for the same parse. */
const pendingDescriptions = new Map<string, Promise<Description>>();

/** A book of the folder; `parsed` is false when its metadata could not be read (it is read again next time). */
interface Description {
  book: LocalBookFile;
  parsed: boolean;
  digest?: string;
}
const listeners = new Set<() => void>();
let locationStore: Promise<Store> | null = null;
let booksFolderPath: Promise<string> | null = null;

/** Forgets the module's state (tests: a fresh page). */
export function resetBookStore(): void {
  metadataCache.clear();
  pendingDescriptions.clear();
  listeners.clear();
  locationStore = null;
  booksFolderPath = null;
}

export function isBookFileName(name: string): boolean {
  return name.toLowerCase().endsWith(".epub");
}

/** True when the row's `storagePath` is a string that is not blank. */
export function hasBookStoragePath(row: { storagePath?: unknown } | null | undefined): boolean {
  return typeof row?.storagePath === "string" && row.storagePath.trim() !== "";
}

export function notifyLocalLibraryChanged(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (error) {
      console.error("Local library listener failed:", error);
    }
  }
}

export function subscribeToLocalLibraryChanges(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The books folder's full path, created (with its parents) when missing. */
export async function ensureBooksFolder(): Promise<string> {
  booksFolderPath ??= appLocalDataDir().then((dir) => join(dir, BOOKS_FOLDER));
  booksFolderPath.catch(() => (booksFolderPath = null));
  const folder = await booksFolderPath;
  await mkdir(folder, { recursive: true });
  return folder;
}

/** The full path of a book file; names that could leave the folder are refused. */
async function bookPath(filename: string): Promise<string> {
  if (!isSafeFileName(filename)) throw new Error(`Not a book file name: ${JSON.stringify(filename)}`);
  return join(await ensureBooksFolder(), filename);
}

// File times are not visible to the page; see the note at the top.
async function fileModifiedAt(): Promise<number | undefined> {
  return undefined;
}

/** Writes the book under `filename` (replacing a file of that name); with `bookInfo` its metadata is cached. */
export async function cacheBook({
  filename,
  data,
  bookInfo,
}: {
  filename: string;
  data: Uint8Array;
  bookInfo?: BookInfo;
}): Promise<string> {
  try {
    const path = await bookPath(filename);
    await writeFile(path, data);
    // A parse of the old bytes still under way must not overwrite what follows.
    pendingDescriptions.delete(filename);
    if (bookInfo) {
      const [modifiedAt, digest] = await Promise.all([fileModifiedAt(), sha256Hex(data)]);
      const book: LocalBookFile = {
        filename,
        path,
        title: bookInfo.title,
        author: bookInfo.author,
        cover: bookInfo.cover ?? null,
        contentKey: bookInfo.contentKey,
        modifiedAt,
      };
      metadataCache.set(filename, { book, modifiedAt, digest });
    } else {
      // New bytes under an old name: parse them at the next listing.
      metadataCache.delete(filename);
    }
    return path;
  } catch (error) {
    console.error("Failed to cache book:", error);
    throw error;
  }
}

/** `filename`, or the first of filename-2.epub, filename-3.epub, ... that no file in the books folder holds. */
export async function freeBookFilename(filename: string): Promise<string> {
  const folder = await ensureBooksFolder();
  let candidate = filename;
  for (let counter = 2; await exists(await join(folder, candidate)); ++counter) {
    candidate = numberedFileName(filename, counter);
  }
  return candidate;
}

/** `name` inside `folder`, joined with the folder's own separator (no round trip to the shell). */
function inFolder(folder: string, name: string): string {
  const separator = folder.includes("/") || !folder.includes("\\") ? "/" : "\\";
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

/** How many books a listing reads and parses at once: reads overlap, the page stays responsive. */
const LISTING_PARALLELISM = 6;

async function describeBook(folder: string, filename: string): Promise<LocalBookFile> {
  const path = inFolder(folder, filename);
  const modifiedAt = await fileModifiedAt();
  const cached = metadataCache.get(filename);
  if (cached && cached.modifiedAt === modifiedAt) return cached.book;
  // Listings overlap at start-up (the library's and an import's): each book is parsed once.
  const pending = pendingDescriptions.get(filename);
  if (pending) return (await pending).book;
  const description = parseBookFile(path, filename, modifiedAt);
  pendingDescriptions.set(filename, description);
  const { book, parsed, digest } = await description;
  if (pendingDescriptions.get(filename) === description) {
    pendingDescriptions.delete(filename);
    if (parsed) metadataCache.set(filename, { book, modifiedAt, digest });
  }
  return book;
}

async function parseBookFile(path: string, filename: string, modifiedAt: number | undefined): Promise<Description> {
  try {
    // A book being imported at the same time (the same bytes) is parsed once for both.
    const shared = await shareEpub(await readFile(path));
    try {
      const { metadata, contentKey, cover } = await shared.description;
      const book: LocalBookFile = { filename, path, title: metadata.title, author: metadata.author, cover, contentKey, modifiedAt };
      return { book, parsed: true, digest: shared.digest };
    } finally {
      shared.release();
    }
  } catch (error) {
    console.error("Failed to read book metadata:", filename, error);
    return { book: { filename, path, cover: null, modifiedAt }, parsed: false };
  }
}

/** The books in the folder, in listing order, with their (cached) metadata. */
export async function getLocalBooks(): Promise<LocalBookFile[]> {
  try {
    const folder = await ensureBooksFolder();
    const names = (await readDir(folder)).filter((e) => !e.isDirectory && isBookFileName(e.name)).map((e) => e.name);
    const listed = new Set(names);
    for (const name of [...metadataCache.keys()]) if (!listed.has(name)) metadataCache.delete(name);
    const books: LocalBookFile[] = new Array(names.length);
    let next = 0;
    const worker = async () => {
      while (next < names.length) {
        const index = next++;
        books[index] = await describeBook(folder, names[index]);
      }
    };
    await Promise.all(Array.from({ length: Math.min(LISTING_PARALLELISM, names.length) }, worker));
    return books;
  } catch (error) {
    console.error("Error fetching local books:", error);
    return [];
  }
}

/**
 * The bytes of a book in the folder, or null when there is none or it cannot
 * be read. A read failure keeps the file: it may be passing, and a local book
 * may be the only copy the user has.
 */
export async function loadFromCache(filename: string): Promise<Uint8Array | null> {
  try {
    const path = await bookPath(filename);
    if (!(await exists(path))) return null;
    return await readFile(path);
  } catch (error) {
    console.error("Failed to read from cache:", error);
    return null;
  }
}

/**
 * A book's bytes as loadFromCache gives them, but `known` itself when the
 * file held exactly those bytes when it was last listed or written here: a
 * book opened again from outside the folder is not read a second time.
 * `knownDigest`, when given, is the SHA-256 of `known` (it is not computed again).
 */
export async function loadFromCacheOr(filename: string, known: Uint8Array, knownDigest?: string): Promise<Uint8Array | null> {
  const digest = metadataCache.get(filename)?.digest;
  if (digest && digest === (knownDigest ?? (await sha256Hex(known)))) return known;
  return loadFromCache(filename);
}

/** Deletes the book file (when there is one) and tells the listeners. Its saved position stays. */
export async function removeFromCache(filename: string): Promise<void> {
  if (!isSafeFileName(filename)) return;
  const path = await bookPath(filename);
  if (!(await exists(path))) return;
  await remove(path);
  metadataCache.delete(filename);
  notifyLocalLibraryChanged();
}

function looksLikeZip(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 0x03 && bytes[3] === 0x04;
}

/**
 * A cloud book's bytes: its copy in the books folder (named after the storage
 * path's last segment), else downloaded once and kept there. An error answer
 * (a status that is not OK, or a body that is not a ZIP archive) gives null
 * and saves nothing.
 */
export async function loadBookBytes(storagePath: string): Promise<Uint8Array | null> {
  const filename = storageFileName(storagePath);
  const cached = await loadFromCache(filename);
  if (cached) return cached;
  const db = libraryCloud().db;
  if (!db) return null;
  const { data } = await db.queryOnce({ $files: { $: { where: { path: storagePath }, limit: 1 } } });
  const file = data.$files?.[0] as { url?: unknown } | undefined;
  if (typeof file?.url !== "string" || !file.url) return null;
  const response = await fetch(file.url);
  if (!response.ok) {
    console.error("Failed to download book:", storagePath, response.status);
    return null;
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (!looksLikeZip(bytes)) {
    console.error("Failed to download book: not an EPUB archive:", storagePath);
    return null;
  }
  await cacheBook({ filename: filename || DEFAULT_BOOK_FILENAME, data: bytes });
  return bytes;
}

function locations(): Promise<Store> {
  locationStore ??= Store.load(BOOK_LOCATIONS_STORE, { autoSave: false });
  locationStore.catch(() => (locationStore = null));
  return locationStore;
}

/** Saves the position under the file name and writes the store file at once. */
export async function saveBookLocation(filename: string, location: string): Promise<void> {
  const store = await locations();
  await store.set(filename, location);
  await store.save();
}

/** Starts opening the positions' store file, so that a position asked for soon is one read away. */
export function preloadBookLocations(): void {
  locations().catch(() => {});
}

/** The saved position, or null when there is none (or it is empty). */
export async function getBookLocation(filename: string): Promise<string | null> {
  const value = await (await locations()).get<unknown>(filename);
  return typeof value === "string" && value !== "" ? value : null;
}

/** How many positions the store holds. */
export async function countBookLocations(): Promise<number> {
  return (await locations()).length();
}

/** How many book files the folder holds (0 when it does not exist). */
export async function countBookFiles(): Promise<number> {
  const folder = await ensureBooksFolder();
  return (await readDir(folder)).filter((e) => !e.isDirectory && isBookFileName(e.name)).length;
}
