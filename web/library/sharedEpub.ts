// One parse of a book's bytes for everyone who needs it at the same time. At
// start-up a book opened from the system is parsed by the import (its title
// and content key), by the library's listing (the copy in the books folder
// holds the same bytes) and by the reader (to show it): each takes a share of
// the same parse, found by the bytes' SHA-256, and the parsed book is freed
// once the last share is let go.
import { describeEpub, openEpub, sha256Hex, type EpubBook, type EpubDescription, type OpenedEpub } from "./metadata";

export interface SharedEpub {
  /** SHA-256 of the bytes, as 64 lowercase hex digits. */
  readonly digest: string;
  /** The parsed book; rejects when the bytes are not a readable EPUB. */
  readonly book: Promise<EpubBook>;
  /** Its metadata, content key and cover. */
  readonly description: Promise<EpubDescription>;
  /** Lets this share go (again: nothing); the book is freed with the last share. */
  release(): void;
}

class Parse {
  readonly opened: Promise<OpenedEpub>;
  readonly description: Promise<EpubDescription>;
  /** Every array of these bytes a share was asked for with. */
  readonly sources = new WeakSet<Uint8Array>();
  shares = 0;
  /** A reader has shown it: the next reader gets a parse of its own, not a book another view has used. */
  shown = false;

  constructor(
    bytes: Uint8Array,
    readonly digest: string,
  ) {
    this.sources.add(bytes);
    this.opened = openEpub(bytes);
    this.description = this.opened.then(({ book }) => describeEpub(book, bytes));
    this.description.catch(() => {});
  }

  share(): SharedEpub {
    ++this.shares;
    let released = false;
    const book = this.opened.then(({ book }) => book);
    // Whoever only reads the description never looks at the book: its failure is the description's.
    book.catch(() => {});
    return {
      digest: this.digest,
      book,
      description: this.description,
      release: () => {
        if (released) return;
        released = true;
        if (--this.shares === 0) this.free();
      },
    };
  }

  private free(): void {
    if (parses.get(this.digest) === this) parses.delete(this.digest);
    // The description reads the cover from the archive: the archive closes after it.
    void this.description
      .catch(() => {})
      .then(() => this.opened)
      .then(({ close }) => close())
      .catch(() => {});
  }
}

/** The parses that have a share out, by the digest of their bytes. */
const parses = new Map<string, Parse>();

/**
 * A share of the parse of `bytes`: of one under way or kept for the same
 * bytes, else of a new one. The caller releases it when done.
 */
export async function shareEpub(bytes: Uint8Array): Promise<SharedEpub> {
  const digest = await sha256Hex(bytes);
  let parse = parses.get(digest);
  if (!parse) {
    parse = new Parse(bytes, digest);
    parses.set(digest, parse);
  }
  parse.sources.add(bytes);
  return parse.share();
}

/**
 * A share for the reader of a parse that has a share out and was asked for
 * with this very array, or null: a book opened with the bytes an import just
 * parsed is shown from that parse instead of being parsed again. Each parse
 * goes to one reader at most.
 */
export function shareParsedBytes(bytes: Uint8Array): SharedEpub | null {
  for (const parse of parses.values()) {
    if (parse.shown || !parse.sources.has(bytes)) continue;
    parse.shown = true;
    return parse.share();
  }
  return null;
}
