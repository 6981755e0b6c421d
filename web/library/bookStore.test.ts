import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { makeEpub } from "../test/epub";
import { installFolderBridge, polyfillGroupBy, type FolderBridge } from "../test/folderBridge";
import {
  cacheBook,
  freeBookFilename,
  getBookLocation,
  getLocalBooks,
  loadBookBytes,
  loadFromCache,
  loadFromCacheOr,
  removeFromCache,
  resetBookStore,
  saveBookLocation,
  subscribeToLocalLibraryChanges,
} from "./bookStore";
import { connectLibraryCloud, disconnectLibraryCloud, type LibraryDb } from "./cloud";
import { STARTER_BOOK_CHECKED_KEY, STARTER_BOOK_KEY } from "./libraryModel";
import { addStarterBook, resetStarterBook, shouldAddStarterBook, starterBookSettled } from "./starterBook";

// Parsing and rendering can be slow on a busy machine; waits are for conditions, not durations.
vi.setConfig({ testTimeout: 30_000 });

let bridge: FolderBridge;
let books: string;

beforeAll(polyfillGroupBy);
beforeEach(() => {
  resetBookStore();
  resetStarterBook();
  localStorage.clear();
  bridge = installFolderBridge();
  books = join(bridge.localData, "books");
});
afterEach(() => {
  disconnectLibraryCloud();
  bridge.remove();
});

const put = (name: string, bytes: Uint8Array) => {
  mkdirSync(books, { recursive: true });
  writeFileSync(join(books, name), bytes);
};
const reads = () => bridge.calls.filter((c) => c.cmd === "plugin:fs|read_file").length;

describe("listing the books folder", () => {
  it("creates a missing folder and lists nothing", async () => {
    await expect(getLocalBooks()).resolves.toEqual([]);
    expect(existsSync(books)).toBe(true);
  });

  it("lists .epub files in any case, parses each once, and forgets deleted ones", async () => {
    put("a.epub", makeEpub({ identifier: "id-a", title: "Alpha", creators: ["Ann"] }));
    put("B.EPUB", makeEpub({ identifier: "id-b", title: "Beta" }));
    put("notes.txt", new Uint8Array([1]));
    const first = await getLocalBooks();
    expect(first.map((b) => [b.filename, b.title, b.contentKey]).sort()).toEqual([
      ["B.EPUB", "Beta", "id-b"],
      ["a.epub", "Alpha", "id-a"],
    ]);
    expect(reads()).toBe(2);

    const second = await getLocalBooks();
    expect(reads()).toBe(2);
    expect(second.map((b) => b.title).sort()).toEqual(["Alpha", "Beta"]);

    await removeFromCache("a.epub");
    expect((await getLocalBooks()).map((b) => b.filename)).toEqual(["B.EPUB"]);
  });

  it("parses a book once when listings overlap (the library's and an import's at start-up)", async () => {
    put("a.epub", makeEpub({ identifier: "id-a", title: "Alpha" }));
    const [library, importing] = await Promise.all([getLocalBooks(), getLocalBooks()]);
    expect(importing).toEqual(library);
    expect(library.map((b) => b.contentKey)).toEqual(["id-a"]);
    expect(reads()).toBe(1);
  });

  it("keeps what a rewrite saved over a parse of the old bytes still under way", async () => {
    put("x.epub", makeEpub({ identifier: "old", title: "Old" }));
    const listing = getLocalBooks();
    await cacheBook({ filename: "x.epub", data: makeEpub({ identifier: "new", title: "New" }), bookInfo: { title: "New", contentKey: "new" } });
    await listing;
    expect((await getLocalBooks()).map((b) => b.title)).toEqual(["New"]);
  });

  it("lists a damaged file without metadata and tries it again next time", async () => {
    put("broken.epub", new TextEncoder().encode("not a zip"));
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await getLocalBooks()).toEqual([expect.objectContaining({ filename: "broken.epub", cover: null })]);
    await getLocalBooks();
    expect(reads()).toBe(2);
  });

  it("re-reads a file that was rewritten under the same name without metadata", async () => {
    await cacheBook({ filename: "x.epub", data: makeEpub({ title: "Old" }), bookInfo: { title: "Old" } });
    expect((await getLocalBooks())[0].title).toBe("Old");
    expect(reads()).toBe(0);
    await cacheBook({ filename: "x.epub", data: makeEpub({ title: "New" }) });
    expect((await getLocalBooks())[0].title).toBe("New");
  });
});

describe("reading and removing books", () => {
  it("keeps a book whose read fails and reports it as missing", async () => {
    put("mine.epub", makeEpub());
    bridge.override("plugin:fs|read_file", () => {
      throw "cannot read: Input/output error";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(loadFromCache("mine.epub")).resolves.toBeNull();
    expect(existsSync(join(books, "mine.epub"))).toBe(true);
  });

  it("gives bytes already in hand when the file held exactly them, and reads the file otherwise", async () => {
    const listed = makeEpub({ title: "Listed" });
    const written = makeEpub({ title: "Written" });
    put("listed.epub", listed);
    await getLocalBooks();
    await cacheBook({ filename: "written.epub", data: written, bookInfo: { title: "Written" } });
    await cacheBook({ filename: "bare.epub", data: written });
    const digest = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
    // [file, bytes in hand, their digest when the caller knows it, what the call gives]
    const cases: [string, Uint8Array, string | undefined, "given" | "read"][] = [
      ["listed.epub", listed.slice(), undefined, "given"],
      ["listed.epub", listed.slice(), digest(listed), "given"],
      ["listed.epub", written, undefined, "read"],
      ["listed.epub", written, digest(written), "read"],
      ["written.epub", written.slice(), undefined, "given"],
      ["bare.epub", written.slice(), undefined, "read"], // written without metadata: nothing known about its bytes
    ];
    for (const [name, known, knownDigest, expected] of cases) {
      const before = reads();
      const bytes = await loadFromCacheOr(name, known, knownDigest);
      expect([name, bytes === known ? "given" : "read", reads() - before]).toEqual([
        name,
        expected,
        expected === "read" ? 1 : 0,
      ]);
      expect(bytes).toEqual(new Uint8Array(readFileSync(join(books, name))));
    }
  });

  it("removing notifies only when there was a file", async () => {
    const listener = vi.fn();
    subscribeToLocalLibraryChanges(listener);
    await removeFromCache("absent.epub");
    expect(listener).not.toHaveBeenCalled();
    put("here.epub", makeEpub());
    await removeFromCache("here.epub");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(existsSync(join(books, "here.epub"))).toBe(false);
  });

  it("finds a free name by counting", async () => {
    put("2025-01-01-00-00-00_x.epub", makeEpub());
    put("2025-01-01-00-00-00_x-2.epub", makeEpub());
    await expect(freeBookFilename("2025-01-01-00-00-00_x.epub")).resolves.toBe("2025-01-01-00-00-00_x-3.epub");
    await expect(freeBookFilename("y.epub")).resolves.toBe("y.epub");
  });

  it("saves and reads positions in the store file", async () => {
    await saveBookLocation("a.epub", "epubcfi(/6/4!/4/2)");
    await expect(getBookLocation("a.epub")).resolves.toBe("epubcfi(/6/4!/4/2)");
    await expect(getBookLocation("b.epub")).resolves.toBeNull();
    expect(JSON.parse(readFileSync(join(bridge.localData, "book-locations.json"), "utf8"))).toEqual({ "a.epub": "epubcfi(/6/4!/4/2)" });
  });
});

describe("downloading a cloud book", () => {
  const fakeDb = (url: string | undefined) => {
    const queryOnce = vi.fn(async () => ({ data: { $files: url === undefined ? [] : [{ path: "p", url }] } }));
    connectLibraryCloud({ db: { queryOnce } as unknown as LibraryDb });
    return queryOnce;
  };

  it("reads a copy already in the folder without asking anyone", async () => {
    put("2025_x.epub", makeEpub());
    const queryOnce = fakeDb("https://files/x");
    const fetch = vi.spyOn(globalThis, "fetch");
    await expect(loadBookBytes("user/books/id/2025_x.epub")).resolves.toBeInstanceOf(Uint8Array);
    expect(queryOnce).not.toHaveBeenCalled();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("gives null for a path without a file row", async () => {
    fakeDb(undefined);
    await expect(loadBookBytes("user/books/id/y.epub")).resolves.toBeNull();
  });

  it.each([
    ["an error status", () => new Response(makeEpub(), { status: 404 })],
    ["an error page with status 200", () => new Response("<html>Sign in</html>", { status: 200 })],
  ])("saves nothing for %s", async (_what, answer) => {
    fakeDb("https://files/y");
    vi.spyOn(globalThis, "fetch").mockImplementation(async () => answer());
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(loadBookBytes("user/books/id/y.epub")).resolves.toBeNull();
    expect(existsSync(join(books, "y.epub"))).toBe(false);
  });

  it("keeps a good download under the storage file's name, never outside the folder", async () => {
    fakeDb("https://files/z");
    const epub = makeEpub();
    vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response(epub, { status: 200 }));
    await expect(loadBookBytes("user/books/id/..")).resolves.toEqual(epub);
    expect(readdirSync(books)).toEqual(["book.epub"]);
  });
});

describe("the starter book", () => {
  it.each([
    [false, 0, 0, true],
    [true, 0, 0, false],
    [false, 1, 0, false],
    [false, 0, 1, false],
  ])("signed in %s, %i files, %i positions: added %s", (signedIn, files, positions, added) => {
    expect(shouldAddStarterBook(signedIn, files, positions)).toBe(added);
  });

  const starterAsset = () => {
    const epub = makeEpub({ identifier: STARTER_BOOK_KEY, title: "The Adventures of Sherlock Holmes", creators: ["Arthur Conan Doyle"] });
    return vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response(epub, { status: 200 }));
  };

  it("copies the bundled book into an empty library once, with its metadata", async () => {
    const fetch = starterAsset();
    const listener = vi.fn();
    subscribeToLocalLibraryChanges(listener);
    await Promise.all([addStarterBook(false), addStarterBook(false)]);
    expect(fetch).toHaveBeenCalledTimes(1);
    const files = readdirSync(books);
    expect(files).toEqual([expect.stringMatching(/^\d{4}(-\d{2}){5}_The_Adventures_of_Sherlock_Holmes\.epub$/)]);
    expect(localStorage.getItem(STARTER_BOOK_CHECKED_KEY)).toBe("1");
    expect(listener).toHaveBeenCalledTimes(1);
    const [book] = await getLocalBooks();
    expect(book).toMatchObject({ title: "The Adventures of Sherlock Holmes", contentKey: STARTER_BOOK_KEY });
    expect(reads()).toBe(0);
    await expect(getBookLocation(files[0])).resolves.toBeNull();

    // Emptied later, the library stays empty.
    resetStarterBook();
    await removeFromCache(files[0]);
    await addStarterBook(false);
    expect(readdirSync(books)).toEqual([]);
  });

  it("never adds it to a library that has a position, and decides for good", async () => {
    const fetch = starterAsset();
    await saveBookLocation("gone.epub", "0");
    await addStarterBook(false);
    expect(fetch).not.toHaveBeenCalled();
    expect(localStorage.getItem(STARTER_BOOK_CHECKED_KEY)).toBe("1");
  });

  it("stays out of a library that got a book while the starter was fetched", async () => {
    const epub = makeEpub({ identifier: STARTER_BOOK_KEY, title: "The Adventures of Sherlock Holmes" });
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const fetch = vi.spyOn(globalThis, "fetch").mockImplementation(async () => {
      await held;
      return new Response(epub, { status: 200 });
    });
    const attempt = addStarterBook(false);
    let settled = false;
    const waiting = starterBookSettled().then(() => (settled = true));
    await vi.waitFor(() => expect(fetch).toHaveBeenCalled());
    await cacheBook({ filename: "opened.epub", data: epub, bookInfo: { title: "Opened", contentKey: STARTER_BOOK_KEY } });
    expect(settled).toBe(false);
    release();
    await attempt;
    await waiting;
    expect(readdirSync(books)).toEqual(["opened.epub"]);
    expect(localStorage.getItem(STARTER_BOOK_CHECKED_KEY)).toBe("1");
  });

  it("retries after a failed fetch and leaves the decision open", async () => {
    const fetch = vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response("", { status: 503 }));
    await expect(addStarterBook(false)).rejects.toThrow("Starter book fetch failed (503)");
    expect(localStorage.getItem(STARTER_BOOK_CHECKED_KEY)).toBeNull();
    fetch.mockRestore();
    starterAsset();
    await addStarterBook(false);
    expect(readdirSync(books)).toHaveLength(1);
  });
});
