// File names of books: the name an import is stored under, and the rule for
// names that come from outside (a dropped file, a cloud row) before they are
// used inside the books folder.

export const DEFAULT_BOOK_FILENAME = "book.epub";

/** A name usable as one path component: non-empty, not "." or "..", no slash or backslash. */
export function isSafeFileName(name: string | null | undefined): name is string {
  return typeof name === "string" && name !== "" && name !== "." && name !== ".." && !/[/\\]/.test(name);
}

/** The text after the last "/" (the whole text when there is none). */
export function lastPathSegment(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** The local file name of a cloud file: its storage path's last segment when that is a safe name, else "book.epub". */
export function storageFileName(storagePath: string | null | undefined): string {
  const name = typeof storagePath === "string" ? lastPathSegment(storagePath) : "";
  return isSafeFileName(name) ? name : DEFAULT_BOOK_FILENAME;
}

function hasEpubEnding(name: string): boolean {
  return name.toLowerCase().endsWith(".epub");
}

/**
 * The file name an imported book is known by: the path's last segment
 * (backslashes count as slashes, URL escapes are decoded, and slashes they
 * make count too), or the title when that segment is empty or has no dot, or
 * "book.epub"; always ending in ".epub". The name is not a path: it reaches
 * the disk only through `uniqueBookFilename`, and a cloud row's copy of it is
 * used as a file name only when `isSafeFileName` holds.
 */
export function getImportFilename(path: string, fallbackName?: string): string {
  let text = path.replace(/\\/g, "/");
  try {
    text = decodeURIComponent(text);
  } catch {
    // Not valid escapes: keep the text as it is.
  }
  let name = lastPathSegment(text);
  if (!name.includes(".")) name = fallbackName || DEFAULT_BOOK_FILENAME;
  return hasEpubEnding(name) ? name : `${name}.epub`;
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** Local time as yyyy-MM-dd-HH-mm-ss. */
export function formatImportStamp(date: Date): string {
  return [
    pad(date.getFullYear(), 4),
    pad(date.getMonth() + 1),
    pad(date.getDate()),
    pad(date.getHours()),
    pad(date.getMinutes()),
    pad(date.getSeconds()),
  ].join("-");
}

/** The stored name of an import: the local time stamp, "_", and the name with unusual characters as "_". */
export function uniqueBookFilename(importFilename: string, now: Date = new Date()): string {
  return `${formatImportStamp(now)}_${importFilename.replace(/[^A-Za-z0-9.-]/g, "_")}`;
}

/** The same name with a counter before its ".epub" ending: book.epub, 2 → book-2.epub. */
export function numberedFileName(name: string, counter: number): string {
  const stem = hasEpubEnding(name) ? name.slice(0, -".epub".length) : name;
  const ending = hasEpubEnding(name) ? name.slice(-".epub".length) : "";
  return `${stem}-${counter}${ending}`;
}

const STAMP = /^(\d{4})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{2})_/;

/** The local time stamped at the start of an imported file's name, in ms; 0 when there is none. */
export function importedFilenameTime(filename: string): number {
  const match = STAMP.exec(filename);
  if (!match) return 0;
  const [year, month, day, hours, minutes, seconds] = match.slice(1).map(Number);
  const time = new Date(year, month - 1, day, hours, minutes, seconds).getTime();
  return Number.isNaN(time) ? 0 : time;
}
