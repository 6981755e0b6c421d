import { act, renderHook, waitFor } from "@testing-library/react";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { makeEpub } from "../test/epub";
import { installFolderBridge, polyfillGroupBy, type FolderBridge } from "../test/folderBridge";
import { freshStore } from "../test/jotai";
import { toastsAtom } from "../shell/toasts";
import { getBookLocation, resetBookStore, saveBookLocation } from "./bookStore";
import { connectLibraryCloud, disconnectLibraryCloud, importFileType, type CloudBookRow, type LibraryDb } from "./cloud";
import { useBookImport } from "./useBookImport";
import { resetFileDrops, useLibraryBooks } from "./useLibraryBooks";

// Parsing and rendering can be slow on a busy machine; waits are for conditions, not durations.
vi.setConfig({ testTimeout: 30_000 });
const eventually = (check: () => void) => waitFor(check, { timeout: 20_000 });

vi.mock("../shell/crashReporter", () => ({ reportError: vi.fn() }));

const USER = { id: "user-1", email: "reader@example.com" };

/** An in-memory database client: one signed-in user, a live `books` list, storage deletions recorded. */
function memoryDb(rows: CloudBookRow[]) {
  const deletedPaths: string[] = [];
  const transactions: unknown[] = [];
  const db: LibraryDb = {
    useAuth: () => ({ user: USER, isLoading: false }),
    useQuery: (query) => ({ data: query ? { books: rows } : null, isLoading: false }),
    queryOnce: async () => ({ data: { books: [], $files: [] } }),
    transact: async (chunks) => void transactions.push(chunks),
    tx: new Proxy({}, {
      get: (_t, entity: string) =>
        new Proxy({}, { get: (_r, id: string) => ({ delete: () => ({ op: "delete", entity, id }) }) }),
    }) as LibraryDb["tx"],
    id: () => crypto.randomUUID(),
    storage: { delete: async (path) => void deletedPaths.push(path) },
  };
  return { db, deletedPaths, transactions };
}

let bridge: FolderBridge;
let books: string;
const put = (name: string, bytes: Uint8Array) => {
  mkdirSync(books, { recursive: true });
  writeFileSync(join(books, name), bytes);
};

beforeAll(polyfillGroupBy);
beforeEach(() => {
  resetBookStore();
  resetFileDrops();
  bridge = installFolderBridge();
  books = join(bridge.localData, "books");
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  disconnectLibraryCloud();
  bridge.remove();
});

function renderLibrary(onBookOpen = vi.fn()) {
  const { store, wrapper } = freshStore();
  const view = renderHook(() => useLibraryBooks(onBookOpen), { wrapper });
  const toasts = () => store.get(toastsAtom).map((t) => t.message);
  return { ...view, onBookOpen, toasts };
}

describe("the library with a signed-in user", () => {
  const row = (fields: Partial<CloudBookRow>): CloudBookRow => ({
    id: "row-1",
    userId: USER.id,
    key: "urn:k",
    title: "Dune",
    author: "Frank Herbert",
    storagePath: "user-1/books/row-1/2025-01-01-00-00-00_Dune.epub",
    originalFilename: "Dune.epub",
    uploadedAt: "2025-01-01T00:00:00.000Z",
    ...fields,
  });

  it("shows a book held locally and in the cloud once, and opens the local file without a download", async () => {
    put("2025-01-01-00-00-00_Dune.epub", makeEpub({ identifier: "urn:k", title: "Dune" }));
    await saveBookLocation("2025-01-01-00-00-00_Dune.epub", "epubcfi(/6/2)");
    connectLibraryCloud({ db: memoryDb([row({}), row({ id: "other", userId: "someone-else", key: "urn:z", title: "Not mine" })]).db });
    const fetch = vi.spyOn(globalThis, "fetch");
    const { result, onBookOpen } = renderLibrary();
    await eventually(() => expect(result.current.books[0]?.localFilename).toBeDefined());
    expect(result.current.books).toEqual([
      expect.objectContaining({ id: "row-1", source: "cloud", localFilename: "2025-01-01-00-00-00_Dune.epub", location: "epubcfi(/6/2)" }),
    ]);
    await act(() => result.current.openBook(result.current.books[0]));
    expect(fetch).not.toHaveBeenCalled();
    expect(onBookOpen).toHaveBeenCalledWith(expect.any(Uint8Array), "row-1", "epubcfi(/6/2)", {
      title: "Dune",
      author: "Frank Herbert",
      coverUrl: null,
      contentKey: "urn:k",
    });
  });

  it("removing a cloud book removes its downloaded copy, its files and its row, for good", async () => {
    // Downloaded earlier: named after the storage path, not the original name.
    put("2025-01-01-00-00-00_Dune.epub", makeEpub({ identifier: "urn:k", title: "Dune (other edition)" }));
    const cloud = memoryDb([row({ coverImagePath: "user-1/books/row-1/cover.jpg" })]);
    connectLibraryCloud({ db: cloud.db });
    const { result } = renderLibrary();
    await eventually(() => expect(result.current.books.map((b) => b.id)).toEqual(["row-1"]));
    await act(() => result.current.deleteBook(result.current.books[0]));
    expect(readdirSync(books)).toEqual([]);
    expect(cloud.deletedPaths).toEqual(["user-1/books/row-1/2025-01-01-00-00-00_Dune.epub", "user-1/books/row-1/cover.jpg"]);
    expect(cloud.transactions).toEqual([{ op: "delete", entity: "books", id: "row-1" }]);
  });

  it("never treats a row's unsafe names as paths", async () => {
    mkdirSync(books, { recursive: true });
    writeFileSync(join(bridge.localData, "keep.epub"), "outside the books folder");
    const cloud = memoryDb([row({ originalFilename: "../keep.epub", storagePath: "user-1/books/row-1/.." })]);
    connectLibraryCloud({ db: cloud.db });
    const { result } = renderLibrary();
    await eventually(() => expect(result.current.books).toHaveLength(1));
    expect(result.current.books[0].filename).toBe("book.epub");
    await act(() => result.current.deleteBook(result.current.books[0]));
    expect(existsSync(join(bridge.localData, "keep.epub"))).toBe(true);
  });
});

describe("dropped files", () => {
  it("refuses a text file with a toast and still imports the EPUB after it", async () => {
    const a = join(bridge.root, "a.txt");
    const b = join(bridge.root, "b.epub");
    writeFileSync(a, "notes");
    writeFileSync(b, makeEpub({ identifier: "urn:b", title: "Bee" }));
    const { result, onBookOpen, toasts } = renderLibrary();
    await eventually(() => expect(result.current.isLoading).toBe(false));
    act(() => bridge.emit("drag-drop", { type: "drop", paths: [a, b], position: { x: 0, y: 0 } }));
    await eventually(() => expect(result.current.books.map((book) => book.title)).toEqual(["Bee"]));
    expect(toasts()).toEqual(["Only EPUB files can be imported", "Book saved locally"]);
    const [stored] = readdirSync(books);
    expect(stored).toMatch(/^\d{4}(-\d{2}){5}_b\.epub$/);
    expect(onBookOpen).toHaveBeenCalledWith(expect.any(Uint8Array), stored, undefined, {
      contentKey: "urn:b",
      title: "Bee",
      author: "Unknown Author",
      coverUrl: null,
    });
    await expect(getBookLocation(stored)).resolves.toBe("0");
  });
});

describe("importing", () => {
  function renderImport() {
    const { store, wrapper } = freshStore();
    const onBookImported = vi.fn();
    const view = renderHook(() => useBookImport({ onBookImported }), { wrapper });
    return { ...view, onBookImported, toasts: () => store.get(toastsAtom).map((t) => t.message) };
  }

  it("keeps two different books of one name imported within the same second", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2025, 4, 2, 14, 3, 9, 100));
    mkdirSync(join(bridge.root, "one"));
    mkdirSync(join(bridge.root, "two"));
    const first = join(bridge.root, "one", "Notes.epub");
    const second = join(bridge.root, "two", "Notes.epub");
    writeFileSync(first, makeEpub({ identifier: "urn:1", title: "First" }));
    writeFileSync(second, makeEpub({ identifier: "urn:2", title: "Second" }));
    const { result } = renderImport();
    await act(() => result.current.importFilePath(first, "picker"));
    vi.setSystemTime(new Date(2025, 4, 2, 14, 3, 9, 900));
    await act(() => result.current.importFilePath(second, "picker"));
    vi.useRealTimers();
    expect(readdirSync(books).sort()).toEqual(["2025-05-02-14-03-09_Notes-2.epub", "2025-05-02-14-03-09_Notes.epub"]);
  });

  it("opens the existing local copy at its position instead of saving the book again", async () => {
    const path = join(bridge.root, "Dune.epub");
    writeFileSync(path, makeEpub({ identifier: "urn:d", title: "Dune" }));
    const { result, onBookImported, toasts } = renderImport();
    await act(() => result.current.importFilePath(path, "picker"));
    const [stored] = readdirSync(books);
    await saveBookLocation(stored, "epubcfi(/6/8)");
    await act(() => result.current.importFilePath(path, "picker"));
    expect(readdirSync(books)).toEqual([stored]);
    expect(onBookImported).toHaveBeenLastCalledWith(stored, expect.any(Uint8Array), "epubcfi(/6/8)", {
      contentKey: "urn:d",
      title: "Dune",
      author: "Unknown Author",
      coverUrl: null,
    });
    expect(toasts()).toContain("Opened existing copy of Dune");
  });

  it("opens the user's cloud copy of the same content instead of saving the book again", async () => {
    const row: CloudBookRow = {
      id: "row-7",
      userId: USER.id,
      key: "urn:dune",
      title: "Dune",
      author: "Frank Herbert",
      storagePath: "user-1/books/row-7/2025-01-01-00-00-00_Dune.epub",
      originalFilename: "Dune.epub",
      location: "epubcfi(/6/12)",
      uploadedAt: "2025-01-01T00:00:00.000Z",
    };
    const cloud = memoryDb([row]);
    const uploadToCloud = vi.fn(async () => true);
    connectLibraryCloud({ db: cloud.db, uploadToCloud });
    const path = join(bridge.root, "Dune (another copy).epub");
    writeFileSync(path, makeEpub({ identifier: "urn:dune", title: "Dune" }));
    const { result, onBookImported, toasts } = renderImport();
    await act(() => result.current.importFilePath(path, "picker"));
    expect(onBookImported).toHaveBeenCalledTimes(1);
    expect(onBookImported).toHaveBeenCalledWith("row-7", expect.any(Uint8Array), "epubcfi(/6/12)", {
      contentKey: "urn:dune",
      title: "Dune",
      author: "Frank Herbert",
      coverUrl: null,
    });
    // Kept under the cloud file's name, as a download would be; nothing new is stored or uploaded.
    expect(readdirSync(books)).toEqual(["2025-01-01-00-00-00_Dune.epub"]);
    expect(uploadToCloud).not.toHaveBeenCalled();
    expect(toasts()).toEqual(["Opened existing copy of Dune"]);
  });

  it.each(["../keep", "..\\keep", "/"])("stores a book titled %j as one file in the books folder, and removes only it", async (title) => {
    mkdirSync(books, { recursive: true });
    writeFileSync(join(bridge.localData, "keep.epub"), "outside the books folder");
    const { result } = renderImport();
    // A document address without a dotted name: the title names the import.
    const data = makeEpub({ identifier: `urn:${title}`, title });
    await act(() => result.current.importEpubData({ data, filePath: "content://provider/document/42", source: "store" }));
    const stored = readdirSync(books);
    expect(stored).toEqual([expect.stringMatching(/^\d{4}(-\d{2}){5}_[A-Za-z0-9._-]+\.epub$/)]);

    const library = renderLibrary();
    await eventually(() => expect(library.result.current.books.map((book) => book.filename)).toEqual(stored));
    await act(() => library.result.current.deleteBook(library.result.current.books[0]));
    expect(readdirSync(books)).toEqual([]);
    expect(existsSync(join(bridge.localData, "keep.epub"))).toBe(true);
  });

  it.each([
    ["/home/u/Notes.txt", "txt"],
    ["/home/u/archive.gz", "other"],
  ])("refuses %s, reporting the file type %s", async (path, fileType) => {
    const trackBookImportFailure = vi.fn();
    connectLibraryCloud({ trackBookImportFailure });
    const { result, toasts } = renderImport();
    await act(() => result.current.importFilePath(path, "picker"));
    expect(toasts()).toEqual(["Please select an EPUB file"]);
    expect(trackBookImportFailure).toHaveBeenCalledWith("unsupported_file", "picker", path);
    expect(importFileType(path)).toBe(fileType);
  });

  it("a damaged EPUB is reported as a parse failure and saves nothing", async () => {
    const path = join(bridge.root, "Broken.EPUB");
    writeFileSync(path, "<html>404</html>");
    const trackBookImportFailure = vi.fn();
    connectLibraryCloud({ trackBookImportFailure });
    const { result } = renderImport();
    await expect(act(() => result.current.importFilePath(path, "picker"))).rejects.toBeDefined();
    expect(trackBookImportFailure).toHaveBeenCalledWith("parse", "picker");
    expect(existsSync(books) ? readdirSync(books) : []).toEqual([]);
  });
});
