// The bytes of the books being opened, by a key that is fresh for every
// opening (even of the same book), so a reader view never mistakes one
// opening for another. An opening may come with the book already parsed from
// those bytes (an import just did), for the reader to show as it is.

/** A share of a book parsed from the bytes: the reader takes it, and lets it go when the view closes. */
export interface ParsedBookShare {
  readonly book: Promise<object>;
  release(): void;
}

interface OpenBook {
  bytes: Uint8Array;
  parsed: ParsedBookShare | null;
}

const openBooks = new Map<string, OpenBook>();
let nextOpenBookKey = 1;

/** Keeps the bytes (and the parsed book, when there is one) and returns their key: the book id, a colon and a counter. */
export function storeOpenBookBytes(bookId: string, bytes: Uint8Array | ArrayBuffer, parsed: ParsedBookShare | null = null): string {
  const key = `${bookId}:${nextOpenBookKey++}`;
  openBooks.set(key, { bytes: bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes), parsed });
  return key;
}

export function getOpenBookBytes(key: string): Uint8Array | null {
  return openBooks.get(key)?.bytes ?? null;
}

/** The parsed book of the opening, handed over once: the caller releases it. */
export function takeParsedBook(key: string): ParsedBookShare | null {
  const entry = openBooks.get(key);
  const parsed = entry?.parsed ?? null;
  if (entry) entry.parsed = null;
  return parsed;
}

/** Forgets the opening; a parsed book nobody took is let go. */
export function clearOpenBookBytes(key: string | null | undefined): void {
  if (!key) return;
  openBooks.get(key)?.parsed?.release();
  openBooks.delete(key);
}
