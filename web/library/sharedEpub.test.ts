import { EPUB } from "foliate-js/epub.js";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { makeEpub } from "../test/epub";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { installFolderBridge, polyfillGroupBy } from "../test/folderBridge";
import { getLocalBooks, resetBookStore } from "./bookStore";
import * as metadata from "./metadata";
import { shareEpub, shareParsedBytes } from "./sharedEpub";

/** The close of every parse, in the order the parses started. */
const closes: ReturnType<typeof vi.fn>[] = [];

vi.mock("./metadata", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./metadata")>();
  const openEpub = vi.fn(async (bytes: Uint8Array) => {
    const opened = await actual.openEpub(bytes);
    const close = vi.fn(opened.close);
    closes.push(close);
    return { ...opened, close };
  });
  return { ...actual, openEpub };
});

// Parsing can be slow on a busy machine; waits are for conditions, not durations.
vi.setConfig({ testTimeout: 30_000 });

beforeAll(polyfillGroupBy);

const openEpub = vi.mocked(metadata.openEpub);

beforeEach(() => {
  openEpub.mockClear();
  closes.length = 0;
});

describe("sharing one parse of a book's bytes", () => {
  it("parses equal bytes once for every share, and frees the book with the last share", async () => {
    const epub = makeEpub({ identifier: "id-1", title: "Shared" });
    const [first, second] = await Promise.all([shareEpub(epub), shareEpub(epub.slice())]);
    expect(openEpub).toHaveBeenCalledTimes(1);
    expect(first.digest).toBe(second.digest);
    expect((await first.description).metadata.title).toBe("Shared");
    expect(await first.book).toBe(await second.book);

    first.release();
    first.release(); // a second release of one share changes nothing
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(closes[0]).not.toHaveBeenCalled();
    second.release();
    await vi.waitFor(() => expect(closes[0]).toHaveBeenCalledTimes(1));

    // Once freed, the next share parses again.
    const third = await shareEpub(epub);
    expect(openEpub).toHaveBeenCalledTimes(2);
    third.release();
  });

  it("hands the parse to a reader only for an array it was asked with, while a share is out, and only once", async () => {
    const epub = makeEpub({ identifier: "id-2" });
    const equalCopy = epub.slice();
    const imported = await shareEpub(epub);
    expect(shareParsedBytes(equalCopy)).toBeNull();
    const reader = shareParsedBytes(epub);
    expect(reader).not.toBeNull();
    expect(await reader!.book).toBe(await imported.book);
    expect(shareParsedBytes(epub)).toBeNull(); // a second view gets a parse of its own
    imported.release();
    expect(await reader!.description).toMatchObject({ contentKey: "id-2" });
    reader!.release();
    await vi.waitFor(() => expect(closes[0]).toHaveBeenCalledTimes(1));
  });

  it("gives every share the same failure for bytes that are not an EPUB, and tries again after", async () => {
    const junk = new TextEncoder().encode("<html>Not found</html>");
    const [first, second] = await Promise.all([shareEpub(junk), shareEpub(junk)]);
    await expect(first.description).rejects.toBeDefined();
    await expect(second.book).rejects.toBeDefined();
    expect(openEpub).toHaveBeenCalledTimes(1);
    first.release();
    second.release();
    const again = await shareEpub(junk);
    expect(openEpub).toHaveBeenCalledTimes(2);
    await expect(again.description).rejects.toBeDefined();
    again.release();
  });

  it("serves a listing that meets the bytes of an import under way", async () => {
    resetBookStore();
    const bridge = installFolderBridge();
    try {
      const epub = makeEpub({ identifier: "id-listed", title: "Listed" });
      mkdirSync(join(bridge.localData, "books"), { recursive: true });
      writeFileSync(join(bridge.localData, "books", "copy.epub"), epub);
      const parsesOfAnyKind = vi.spyOn(EPUB.prototype, "init");
      const imported = await shareEpub(epub);
      const listed = await getLocalBooks();
      expect(listed.map((book) => [book.filename, book.title, book.contentKey])).toEqual([["copy.epub", "Listed", "id-listed"]]);
      expect(parsesOfAnyKind).toHaveBeenCalledTimes(1);
      imported.release();
      parsesOfAnyKind.mockRestore();
    } finally {
      bridge.remove();
    }
  });
});
