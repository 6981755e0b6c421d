// The bytes of the books being opened, by a key that is fresh for every
// opening (even of the same book), so a reader view never mistakes one
// opening for another.
const openBookBytes = new Map<string, Uint8Array>();
let nextOpenBookKey = 1;

/** Keeps the bytes and returns their key: the book id, a colon and a counter. */
export function storeOpenBookBytes(bookId: string, bytes: Uint8Array): string {
  const key = `${bookId}:${nextOpenBookKey++}`;
  openBookBytes.set(key, bytes);
  return key;
}

export function getOpenBookBytes(key: string): Uint8Array | null {
  return openBookBytes.get(key) ?? null;
}

export function clearOpenBookBytes(key: string | null | undefined): void {
  if (key) openBookBytes.delete(key);
}
