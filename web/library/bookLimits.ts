// What one entry of a book may cost before the book is refused. A book is
// outside input: a few hundred kilobytes of archive can inflate to gigabytes,
// and a section of a hundred thousand elements keeps the engine's layout busy
// for minutes. Both are stopped while the entry is read, before anything
// parses or lays it out.
import type { Writer as ZipWriter } from "@zip.js/zip.js";

const MIB = 1024 * 1024;
/** Inflated bytes a section may take: XHTML, HTML, SVG, CSS, the package and navigation documents. */
export const SECTION_INFLATE_LIMIT = 32 * MIB;
/** Inflated bytes any other entry (images, fonts, audio) may take. */
export const OTHER_INFLATE_LIMIT = 256 * MIB;
/** Elements one markup section may hold; layout time grows faster than the count. */
export const MAX_SECTION_ELEMENTS = 20_000;

/** Longest stretch of inflating before the window gets a turn. */
const INFLATE_SLICE_MS = 16;

const SECTION_EXTENSIONS = /\.(x?html?|svg|css|opf|ncx|xml)$/i;
const MARKUP_EXTENSIONS = /\.(x?html?|svg)$/i;

/** A book entry that passed one of the limits above; the book cannot be shown. */
export class BookLimitError extends Error {
  override name = "BookLimitError";
}

/** Whether an entry read as text, or named like a section, is a section. */
export function inflateLimitFor(name: string, asText: boolean): number {
  return asText || SECTION_EXTENSIONS.test(name) ? SECTION_INFLATE_LIMIT : OTHER_INFLATE_LIMIT;
}

/**
 * Fails when a markup section holds more than `limit` start tags. One pass
 * over the text that stops at the limit; it runs before any parser sees the
 * section, so nothing lays out what would be refused.
 */
export function checkSectionElements(name: string, text: string, limit = MAX_SECTION_ELEMENTS): void {
  if (!MARKUP_EXTENSIONS.test(name)) return;
  let count = 0;
  for (let at = text.indexOf("<"); at !== -1; at = text.indexOf("<", at + 1)) {
    const next = text.charCodeAt(at + 1) | 0x20;
    if (next >= 0x61 && next <= 0x7a && ++count > limit) {
      throw new BookLimitError(`${name} holds more than ${limit} elements`);
    }
  }
}

/** The base class of zip.js's writers; taken from the loaded module so this file needs no import of its own. */
type WriterBase = new () => ZipWriter<Uint8Array>;

/**
 * A zip.js writer that keeps the inflated bytes and fails as soon as they pass
 * `limit`, which stops the inflation there: the sizes in the archive's headers
 * are not trusted, the bytes actually produced are counted.
 */
export function cappedWriter(Base: WriterBase, name: string, limit: number): ZipWriter<Uint8Array> {
  const chunks: Uint8Array[] = [];
  let size = 0;
  let sliceStart = performance.now();
  class CappedWriter extends Base {
    override writeUint8Array(array: Uint8Array): Promise<void> | void {
      size += array.length;
      if (size > limit) {
        chunks.length = 0;
        throw new BookLimitError(`${name} inflates past ${limit} bytes`);
      }
      chunks.push(array);
      // The inflation runs on promises alone, which never let the window answer:
      // a large entry gives way to the event loop every few milliseconds.
      if (performance.now() - sliceStart < INFLATE_SLICE_MS) return;
      return new Promise((resolve) => setTimeout(resolve, 0)).then(() => {
        sliceStart = performance.now();
      });
    }
    override getData(): Uint8Array {
      const data = new Uint8Array(size);
      let offset = 0;
      for (const chunk of chunks) {
        data.set(chunk, offset);
        offset += chunk.length;
      }
      chunks.length = 0;
      return data;
    }
  }
  return new CappedWriter();
}
