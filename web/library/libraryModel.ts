// The library as one list: local book files and the signed-in user's cloud
// rows, folded so that a book held in both places (or twice) shows once.
import { atom } from "jotai";
import { importedFilenameTime, isSafeFileName, lastPathSegment, storageFileName } from "./bookNames";
import type { LocalBookFile } from "./bookStore";
import type { CloudBookRow } from "./cloud";

export interface LibraryBook {
  /** Cloud: the row id; local: the file name. */
  id: string;
  source: "cloud" | "local";
  title: string;
  author: string;
  coverUrl: string | null;
  addedAt: number;
  location?: string;
  filename: string;
  storagePath?: string;
  coverImagePath?: string;
  contentKey?: string;
  /** On a cloud entry merged with a local copy: that copy's file name. */
  localFilename?: string;
}

export type LibrarySort = "title" | "author" | "recent";

export const UNTITLED_BOOK = "Untitled Book";
export const UNKNOWN_AUTHOR = "Unknown Author";

/** The starter book's EPUB identifier. */
export const STARTER_BOOK_KEY = "https://www.gutenberg.org/ebooks/48320";
export const STARTER_BOOK_URL = "/books/the-adventures-of-sherlock-holmes.epub";
export const STARTER_BOOK_FILENAME = "The_Adventures_of_Sherlock_Holmes.epub";
export const STARTER_BOOK_CHECKED_KEY = "ovrel.starter-book.checked";

/** True while the library is not empty. */
export const hasBooksAtom = atom(false);

export function isStarterBook(contentKey: string | null | undefined): boolean {
  return contentKey === STARTER_BOOK_KEY;
}

/** A row's upload time in ms: a date's time, a parsed number or string, else 0. */
export function uploadedAtTime(value: unknown): number {
  let time = Number.NaN;
  if (value instanceof Date) time = value.getTime();
  else if (typeof value === "number" || typeof value === "string") time = new Date(value).getTime();
  return Number.isNaN(time) ? 0 : time;
}

/** The entry of a cloud row with a storage path. */
export function cloudLibraryBook(row: CloudBookRow & { storagePath: string }): LibraryBook {
  const book: LibraryBook = {
    id: row.id,
    source: "cloud",
    title: row.title?.trim() || UNTITLED_BOOK,
    author: row.author?.trim() || UNKNOWN_AUTHOR,
    coverUrl: row.cover?.url ?? null,
    addedAt: uploadedAtTime(row.uploadedAt),
    // Names from the row become file names only when they are safe ones.
    filename: isSafeFileName(row.originalFilename) ? row.originalFilename : storageFileName(row.storagePath),
    storagePath: row.storagePath,
  };
  if (row.location) book.location = row.location;
  if (row.coverImagePath) book.coverImagePath = row.coverImagePath;
  if (row.key) book.contentKey = row.key;
  return book;
}

/** The entry of a local book file, with its saved position and cover URL. */
export function localLibraryBook(file: LocalBookFile, location: string | null, coverUrl: string | null): LibraryBook {
  const book: LibraryBook = {
    id: file.filename,
    source: "local",
    title: file.title?.trim() || UNTITLED_BOOK,
    author: file.author?.trim() || UNKNOWN_AUTHOR,
    coverUrl,
    addedAt: file.modifiedAt || importedFilenameTime(file.filename),
    filename: file.filename,
  };
  if (location) book.location = location;
  if (file.contentKey) book.contentKey = file.contentKey;
  return book;
}

/** Accent colours (deep, light) of the covers. */
export const BOOK_ACCENTS: readonly (readonly [string, string])[] = [
  ["#183f3a", "#58b9a6"],
  ["#5a2f2f", "#d27b6d"],
  ["#4a4024", "#c9ad64"],
  ["#23364f", "#7596c5"],
  ["#4a2f48", "#b176a9"],
  ["#2f4635", "#7ca485"],
];

/** The accent pair of an entry, always the same for one id. */
export function getBookAccent(id: string): { deep: string; light: string } {
  let sum = 0;
  for (const ch of id) sum += ch.charCodeAt(0);
  const [deep, light] = BOOK_ACCENTS[sum % BOOK_ACCENTS.length];
  return { deep, light };
}

/** Search text: compatibility-decomposed, accents dropped, trimmed, lower case. */
export function normalizeLibrarySearch(text: string): string {
  return text.normalize("NFKD").replace(/[\u0300-\u036f]/g, "").trim().toLocaleLowerCase();
}

/** The same-book key: content key + NUL + normalised title; none without a content key. */
export function sameBookKey(book: LibraryBook): string | null {
  return book.contentKey ? `${book.contentKey}\u0000${normalizeLibrarySearch(book.title)}` : null;
}

export function filterLibraryBooks(books: LibraryBook[], query: string): LibraryBook[] {
  const needle = normalizeLibrarySearch(query);
  if (!needle) return books;
  return books.filter((book) => normalizeLibrarySearch(`${book.title} ${book.author}`).includes(needle));
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

export function sortLibraryBooks(books: LibraryBook[], sort: string): LibraryBook[] {
  const copy = [...books];
  if (sort === "title") return copy.sort((a, b) => collator.compare(a.title, b.title));
  if (sort === "author") return copy.sort((a, b) => collator.compare(a.author, b.author));
  return copy.sort((a, b) => b.addedAt - a.addedAt);
}

export function getHomeShelves(books: LibraryBook[]): {
  continueReading: LibraryBook[];
  recentlyAdded: LibraryBook[];
  libraryPreview: LibraryBook[];
} {
  const recent = sortLibraryBooks(books, "recent");
  return {
    continueReading: recent.filter((b) => typeof b.location === "string" && b.location !== "").slice(0, 8),
    recentlyAdded: recent.slice(0, 12),
    libraryPreview: recent.slice(0, 8),
  };
}

const byAddedAt = (list: LibraryBook[]) => [...list].sort((a, b) => a.addedAt - b.addedAt);

/** One entry per book: copies fold into the oldest cloud entry, then the oldest local one. */
export function mergeLibraryBooks(cloudBooks: LibraryBook[], localBooks: LibraryBook[]): LibraryBook[] {
  const copies = new Map<LibraryBook, LibraryBook[]>();
  const byKey = new Map<string, LibraryBook>();
  const byStorageName = new Map<string, LibraryBook>();

  const attach = (book: LibraryBook, candidate: LibraryBook | undefined): LibraryBook => {
    if (candidate) {
      copies.get(candidate)!.push(book);
      return candidate;
    }
    copies.set(book, []);
    const key = sameBookKey(book);
    if (key !== null) byKey.set(key, book);
    return book;
  };

  for (const book of byAddedAt(cloudBooks)) {
    const key = sameBookKey(book);
    const representative = attach(book, key === null ? undefined : byKey.get(key));
    if (book.storagePath) byStorageName.set(lastPathSegment(book.storagePath), representative);
  }
  for (const book of byAddedAt(localBooks)) {
    const key = sameBookKey(book);
    attach(book, byStorageName.get(book.filename) ?? (key === null ? undefined : byKey.get(key)));
  }

  const result: LibraryBook[] = [];
  for (const book of [...cloudBooks, ...localBooks]) {
    const attached = copies.get(book);
    if (!attached) continue;
    if (attached.length === 0) {
      result.push(book);
      continue;
    }
    const merged: LibraryBook = { ...book };
    const localCopy = attached.find((copy) => copy.source === "local");
    if (book.source === "cloud" && localCopy) merged.localFilename = localCopy.filename;
    const location = book.location || attached.find((copy) => copy.location)?.location;
    if (location) merged.location = location;
    result.push(merged);
  }
  return result;
}

/** Every unmerged entry that is a copy of `book`. */
export function libraryBookCopies(book: LibraryBook, entries: LibraryBook[]): LibraryBook[] {
  const key = sameBookKey(book);
  return entries.filter(
    (entry) =>
      entry.id === book.id ||
      (book.localFilename !== undefined && entry.filename === book.localFilename) ||
      (key !== null && sameBookKey(entry) === key),
  );
}

/** Books that are the user's own: all but a starter book not yet opened. */
export function countOwnBooks(books: LibraryBook[]): number {
  return books.filter((book) => !isStarterBook(book.contentKey) || Boolean(book.location)).length;
}

/** The EPUB bytes of an entry: the local file, else a cloud book's local copy, else its download. */
export async function loadLibraryBookBytes(
  book: LibraryBook,
  loadFromCache: (filename: string) => Promise<Uint8Array | null>,
  loadBookBytes: (storagePath: string) => Promise<Uint8Array | null>,
): Promise<Uint8Array | null> {
  if (book.source === "local") return loadFromCache(book.filename);
  if (book.localFilename) {
    const local = await loadFromCache(book.localFilename);
    if (local) return local;
  }
  return book.storagePath ? loadBookBytes(book.storagePath) : null;
}

/** The local file name that a cloud entry's download is kept under. */
export function downloadedCopyName(book: LibraryBook): string | null {
  return book.source === "cloud" && book.storagePath ? storageFileName(book.storagePath) : null;
}
