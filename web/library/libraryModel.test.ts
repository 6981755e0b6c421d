import { describe, expect, it, vi } from "vitest";
import {
  getImportFilename,
  importedFilenameTime,
  isSafeFileName,
  numberedFileName,
  storageFileName,
  uniqueBookFilename,
} from "./bookNames";
import {
  cloudLibraryBook,
  countOwnBooks,
  filterLibraryBooks,
  getBookAccent,
  getHomeShelves,
  libraryBookCopies,
  loadLibraryBookBytes,
  localLibraryBook,
  mergeLibraryBooks,
  sortLibraryBooks,
  STARTER_BOOK_KEY,
  uploadedAtTime,
  type LibraryBook,
} from "./libraryModel";

const cloud = (id: string, fields: Partial<LibraryBook> = {}): LibraryBook => ({
  id,
  source: "cloud",
  title: "Title",
  author: "Author",
  coverUrl: null,
  addedAt: 0,
  filename: `${id}.epub`,
  storagePath: `user/books/${id}/${id}.epub`,
  ...fields,
});
const local = (filename: string, fields: Partial<LibraryBook> = {}): LibraryBook => ({
  id: filename,
  source: "local",
  title: "Title",
  author: "Author",
  coverUrl: null,
  addedAt: 0,
  filename,
  ...fields,
});

describe("merging local and cloud entries", () => {
  // To add a case: [what, cloud entries, local entries, the ids shown, fields expected on shown entries by id].
  const cases: [string, LibraryBook[], LibraryBook[], string[], Record<string, Partial<LibraryBook>>][] = [
    [
      "a cloud row and its local copy (same key and title) show once, as the cloud entry",
      [cloud("c1", { contentKey: "k", title: "Dune" })],
      [local("a.epub", { contentKey: "k", title: "DUNE ", location: "epubcfi(/6/4)" })],
      ["c1"],
      { c1: { localFilename: "a.epub", location: "epubcfi(/6/4)" } },
    ],
    [
      "a local file named like a cloud book's storage file folds in without a key",
      [cloud("c1", { storagePath: "u/books/c1/2025-01-01-00-00-00_x.epub" })],
      [local("2025-01-01-00-00-00_x.epub")],
      ["c1"],
      { c1: { localFilename: "2025-01-01-00-00-00_x.epub" } },
    ],
    [
      "two local files of one book show once, as the older",
      [],
      [local("new.epub", { contentKey: "k", addedAt: 20 }), local("old.epub", { contentKey: "k", addedAt: 10, location: "0" })],
      ["old.epub"],
      { "old.epub": { location: "0" } },
    ],
    [
      "the same key with different titles shows twice",
      [],
      [local("a.epub", { contentKey: "k", title: "Volume 1" }), local("b.epub", { contentKey: "k", title: "Volume 2" })],
      ["a.epub", "b.epub"],
      {},
    ],
    [
      "entries without a key never fold by key",
      [],
      [local("a.epub", { title: "Untitled Book" }), local("b.epub", { title: "Untitled Book" })],
      ["a.epub", "b.epub"],
      {},
    ],
    [
      "two cloud rows of one book fold into the older; its own location wins",
      [cloud("new", { contentKey: "k", addedAt: 2, location: "B" }), cloud("old", { contentKey: "k", addedAt: 1, location: "A" })],
      [],
      ["old"],
      { old: { location: "A" } },
    ],
    [
      "a representative without a location takes its first copy's",
      [cloud("c1", { contentKey: "k" })],
      [local("a.epub", { contentKey: "k", addedAt: 1 }), local("b.epub", { contentKey: "k", addedAt: 2, location: "L" })],
      ["c1"],
      { c1: { localFilename: "a.epub", location: "L" } },
    ],
  ];

  it.each(cases)("%s", (_what, cloudBooks, localBooks, ids, fields) => {
    const merged = mergeLibraryBooks(cloudBooks, localBooks);
    expect(merged.map((b) => b.id)).toEqual(ids);
    for (const [id, expected] of Object.entries(fields)) {
      expect(merged.find((b) => b.id === id)).toMatchObject(expected);
    }
  });

  it("keeps input order and leaves unmerged entries untouched", () => {
    const a = local("a.epub", { addedAt: 5 });
    const b = cloud("b", { addedAt: 1 });
    const merged = mergeLibraryBooks([b], [a]);
    expect(merged).toEqual([b, a]);
    expect(merged[1]).toBe(a);
  });

  it("finds every copy of a merged entry for removal", () => {
    const c = cloud("c1", { contentKey: "k" });
    const l = local("a.epub", { contentKey: "k" });
    const other = local("b.epub", { contentKey: "z" });
    const [merged] = mergeLibraryBooks([c], [l, other]);
    expect(libraryBookCopies(merged, [c, l, other])).toEqual([c, l]);
  });

  it("opening a merged entry reads the local copy and downloads nothing", async () => {
    const [merged] = mergeLibraryBooks([cloud("c1", { contentKey: "k" })], [local("a.epub", { contentKey: "k" })]);
    const fromCache = vi.fn(async (name: string) => (name === "a.epub" ? new Uint8Array([1]) : null));
    const download = vi.fn(async () => new Uint8Array([2]));
    await expect(loadLibraryBookBytes(merged, fromCache, download)).resolves.toEqual(new Uint8Array([1]));
    expect(download).not.toHaveBeenCalled();
    // Without the local file, the cloud copy is loaded by its storage path.
    fromCache.mockResolvedValue(null);
    await loadLibraryBookBytes(merged, fromCache, download);
    expect(download).toHaveBeenCalledWith("user/books/c1/c1.epub");
  });
});

describe("entries from rows and files", () => {
  it.each([
    [new Date(1000), 1000],
    [2000, 2000],
    ["1970-01-01T00:00:03.000Z", 3000],
    ["not a date", 0],
    [{}, 0],
    [undefined, 0],
  ])("uploadedAt %o gives %i", (value, time) => {
    expect(uploadedAtTime(value)).toBe(time);
  });

  it("builds a cloud entry with its fallbacks", () => {
    const book = cloudLibraryBook({ id: "r1", storagePath: "u/books/r1/x.epub", title: " ", key: "k", cover: { url: "https://c/1" } });
    expect(book).toMatchObject({ title: "Untitled Book", author: "Unknown Author", filename: "x.epub", contentKey: "k", coverUrl: "https://c/1" });
  });

  it("dates a local file by the stamp in its name when it has no time", () => {
    const book = localLibraryBook({ filename: "2025-05-02-14-03-09_Moby_Dick.epub", path: "/b", cover: null }, null, null);
    expect(book.addedAt).toBe(new Date(2025, 4, 2, 14, 3, 9).getTime());
    expect(book).toMatchObject({ title: "Untitled Book", author: "Unknown Author" });
    expect(book.location).toBeUndefined();
  });
});

describe("search, sort and shelves", () => {
  const books = [
    local("1", { title: "Les Misérables", author: "Victor Hugo", addedAt: 3 }),
    local("2", { title: "dune", author: "Frank Herbert", addedAt: 1, location: "0" }),
    local("3", { title: "Émile", author: "Jean-Jacques Rousseau", addedAt: 0 }),
    local("4", { title: "Anna Karenina", author: "Leo Tolstoy", addedAt: 2 }),
  ];

  it.each([
    ["", ["1", "2", "3", "4"]],
    ["   ", ["1", "2", "3", "4"]],
    ["miserables", ["1"]],
    ["EMILE", ["3"]],
    ["hugo", ["1"]],
    ["zzz", []],
  ])("query %j finds %j", (query, ids) => {
    expect(filterLibraryBooks(books, query).map((b) => b.id)).toEqual(ids);
  });

  it.each([
    ["title", ["4", "2", "3", "1"]],
    ["author", ["2", "3", "4", "1"]],
    ["recent", ["1", "4", "2", "3"]],
    ["anything else", ["1", "4", "2", "3"]],
  ])("sorts by %s", (sort, ids) => {
    expect(sortLibraryBooks(books, sort).map((b) => b.id)).toEqual(ids);
  });

  it("puts in-progress books (a fresh import's \"0\" too) on the continue shelf", () => {
    const shelves = getHomeShelves(books);
    expect(shelves.continueReading.map((b) => b.id)).toEqual(["2"]);
    expect(shelves.recentlyAdded.map((b) => b.id)).toEqual(["1", "4", "2", "3"]);
  });

  it("gives an id always the same accent pair", () => {
    expect(getBookAccent("a")).toEqual(getBookAccent("a"));
    // "a" is 97: 97 % 6 = 1.
    expect(getBookAccent("a")).toEqual({ deep: "#5a2f2f", light: "#d27b6d" });
  });

  it("counts the starter book as own only once it has a position", () => {
    const starter = local("s.epub", { contentKey: STARTER_BOOK_KEY });
    expect(countOwnBooks([starter, books[0]])).toBe(1);
    expect(countOwnBooks([{ ...starter, location: "epubcfi(/6/2)" }, books[0]])).toBe(2);
  });
});

describe("file names", () => {
  it.each([
    ["C:\\Books\\Moby Dick.epub", undefined, "Moby Dick.epub"],
    ["/home/u/Books/Dune.EPUB", undefined, "Dune.EPUB"],
    ["/home/u/Caf%C3%A9.epub", undefined, "Café.epub"],
    ["/home/u/a%2Fb%2Fc.epub", undefined, "c.epub"],
    ["/home/u/100%.epub", undefined, "100%.epub"],
    ["/home/u/noextension", "My Title", "My Title.epub"],
    ["/home/u/noextension", " My Title ", " My Title .epub"],
    // The title is taken as it is: the name is never used as a path.
    ["/home/u/noextension", "AC/DC", "AC/DC.epub"],
    ["/home/u/noextension", "", "book.epub"],
    ["/home/u/", undefined, "book.epub"],
    ["/home/u/..", "Title", "...epub"],
    // A backslash made by decoding stays a backslash.
    ["content://provider/doc%5C..%5Cevil.epub", undefined, "doc\\..\\evil.epub"],
  ])("import name of %j (title %j) is %j", (path, title, name) => {
    expect(getImportFilename(path, title)).toBe(name);
  });

  it("stamps the local time and replaces unusual characters", () => {
    expect(uniqueBookFilename("Moby Dick.epub", new Date(2025, 4, 2, 14, 3, 9))).toBe("2025-05-02-14-03-09_Moby_Dick.epub");
    expect(uniqueBookFilename("Café (2).epub", new Date(2025, 0, 1))).toBe("2025-01-01-00-00-00_Caf___2_.epub");
    expect(importedFilenameTime("2025-05-02-14-03-09_Moby_Dick.epub")).toBe(new Date(2025, 4, 2, 14, 3, 9).getTime());
    expect(importedFilenameTime("Moby_Dick.epub")).toBe(0);
    expect(numberedFileName("2025_x.epub", 2)).toBe("2025_x-2.epub");
    // Hostile import names become one plain component of the books folder.
    for (const hostile of ["../../keep.epub", "doc\\..\\evil.epub", "...epub", "AC/DC.epub"]) {
      const stored = uniqueBookFilename(hostile, new Date(2025, 0, 1));
      expect(stored).toMatch(/^2025-01-01-00-00-00_[A-Za-z0-9._-]+$/);
      expect(isSafeFileName(stored)).toBe(true);
    }
  });

  it.each([
    ["u/books/id/2025_x.epub", "2025_x.epub"],
    ["u/books/id/", "book.epub"],
    ["u/books/id/..", "book.epub"],
    ["..", "book.epub"],
    ["u/books/id/a\\..\\b.epub", "book.epub"],
  ])("a storage path %j is kept locally as %j", (path, name) => {
    expect(storageFileName(path)).toBe(name);
  });

  it.each([["a.epub", true], ["", false], [".", false], ["..", false], ["a/b", false], ["a\\b", false]])(
    "%j is a safe name: %s",
    (name, safe) => expect(isSafeFileName(name)).toBe(safe),
  );
});
