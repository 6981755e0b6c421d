import { beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import type { LocalBookSource, UploadRequest } from "./cloudSync";

const STARTER_KEY = "starter-key";
const bytes = (text: string) => new TextEncoder().encode(text);

async function fresh() {
  vi.resetModules();
  const sync = await import("./cloudSync");
  const { db, memoryControl } = await import("../account/db");
  return { ...sync, db, control: memoryControl()! };
}

beforeEach(() => {
  installFakeBridge({ commands: { calculate_file_hash: () => "ab".repeat(32) } });
});

interface LocalBook {
  filename: string;
  contentKey: string;
  title?: string;
  author?: string;
  cover?: Blob;
  location?: string;
}

function localSource(books: LocalBook[]): LocalBookSource {
  const byName = new Map(books.map((book) => [book.filename, book]));
  return {
    getLocalBooks: async () => books.map(({ filename, contentKey }) => ({ filename, contentKey })),
    loadFromCache: async (filename) => (byName.has(filename) ? bytes(`epub of ${filename}`) : null),
    getBookLocation: async (filename) => byName.get(filename)?.location ?? null,
    parseEpubMetadata: async (data) => {
      const book = byName.get(new TextDecoder().decode(data).replace("epub of ", ""))!;
      return { metadata: { title: book.title, author: book.author }, contentKey: book.contentKey, cover: book.cover ?? null };
    },
    isStarterBook: (key) => key === STARTER_KEY,
  };
}

const feedback = () => ({ addToast: vi.fn(), updateActivity: vi.fn() });

function uploadRequest(overrides: Partial<UploadRequest> = {}): UploadRequest {
  return {
    user: { id: "u1" },
    bookId: "row-1",
    uniqueFilename: "2025-05-02-14-03-09_Moby_Dick.epub",
    data: bytes("the book's bytes"),
    metadata: { title: "Moby Dick", author: "Herman Melville" },
    contentKey: "moby",
    cover: null,
    originalFilename: "Moby Dick.epub",
    ...overrides,
  };
}

describe("the catch-up pass", () => {
  test("writes a row and files for each local book the cloud lacks, once a minute", async () => {
    const { syncBooksToCloud, control } = await fresh();
    const books: LocalBook[] = [
      { filename: "2025-01-01-00-00-00_Sherlock.epub", contentKey: STARTER_KEY, title: "Sherlock" },
      { filename: "2025-01-02-00-00-00_untitled.epub", contentKey: "untitled", location: "0" },
      { filename: "2025-01-03-00-00-00_Emma.epub", contentKey: "emma", title: "Emma", author: "Jane Austen", cover: new Blob(["png"]), location: "epubcfi(/6/4)" },
    ];
    await syncBooksToCloud({ id: "u1" }, localSource(books));

    const rows = control.rows("books");
    expect(rows.map((row) => row.key).sort()).toEqual(["emma", "untitled"]);
    const untitled = rows.find((row) => row.key === "untitled")!;
    expect(untitled).toMatchObject({
      userId: "u1",
      title: "2025-01-02-00-00-00_untitled.epub",
      originalFilename: "2025-01-02-00-00-00_untitled.epub",
      storagePath: `u1/books/${untitled.id}/2025-01-02-00-00-00_untitled.epub`,
      fileHash: "ab".repeat(32),
      location: "0",
    });
    expect(untitled.coverImagePath).toBeUndefined();
    expect(control.linked("books", untitled.id, "cover")).toEqual([]);
    expect(control.linked("books", untitled.id, "owner")).toEqual(["u1"]);

    const emma = rows.find((row) => row.key === "emma")!;
    expect(emma).toMatchObject({ title: "Emma", author: "Jane Austen", location: "epubcfi(/6/4)", coverImagePath: `u1/books/${emma.id}/cover.jpg` });
    expect(control.linked("books", emma.id, "cover")).toHaveLength(1);
    expect(new TextDecoder().decode((await control.fileBytes(emma.storagePath))!)).toBe("epub of 2025-01-03-00-00-00_Emma.epub");

    // Within a minute of the last start nothing runs; afterwards the new book goes up.
    books.push({ filename: "2025-01-04-00-00-00_Later.epub", contentKey: "later", title: "Later" });
    await syncBooksToCloud({ id: "u1" }, localSource(books));
    expect(control.rows("books")).toHaveLength(2);
    vi.spyOn(Date, "now").mockReturnValue(Date.now() + 60_000);
    await syncBooksToCloud({ id: "u1" }, localSource(books));
    expect(control.rows("books").map((row) => row.key).sort()).toEqual(["emma", "later", "untitled"]);
  });

  test("a book whose row cannot be written leaves no stored files, and the pass goes on", async () => {
    const { syncBooksToCloud, db, control } = await fresh();
    const transact = db.transact.bind(db);
    vi.spyOn(db, "transact").mockImplementationOnce(() => Promise.reject(new Error("offline"))).mockImplementation(transact);
    vi.spyOn(console, "error").mockImplementation(() => {});
    await syncBooksToCloud(
      { id: "u1" },
      localSource([
        { filename: "a.epub", contentKey: "a", title: "A", cover: new Blob(["png"]) },
        { filename: "b.epub", contentKey: "b", title: "B" },
      ]),
    );
    expect(control.rows("books").map((row) => row.key)).toEqual(["b"]);
    expect(control.rows("$files").map((row) => row.path)).toEqual([control.rows("books")[0].storagePath]);
    expect(console.error).toHaveBeenCalledWith("Failed to sync book:", expect.any(Error));
  });
});

describe("uploadToCloud", () => {
  test("stores exactly the book's bytes and reports the new row", async () => {
    const { uploadToCloud, control } = await fresh();
    const whole = bytes("xxthe book's bytesyy");
    const ui = feedback();
    const result = await uploadToCloud(uploadRequest({ data: whole.subarray(2, whole.length - 2), activityId: "act" }), ui);
    expect(result).toEqual({ synced: true, bookId: "row-1" });
    const [row] = control.rows("books");
    expect(row).toMatchObject({ id: "row-1", storagePath: "u1/books/row-1/2025-05-02-14-03-09_Moby_Dick.epub", originalFilename: "Moby Dick.epub" });
    expect(new TextDecoder().decode((await control.fileBytes(row.storagePath))!)).toBe("the book's bytes");
    expect(ui.updateActivity).toHaveBeenCalledWith("act", { title: "Importing book", detail: "Syncing to cloud" });
    expect(ui.addToast).toHaveBeenCalledWith("Book synced to cloud: Moby Dick", "success");
  });

  test("a book already in the user's cloud is not uploaded again; its row's id is reported", async () => {
    const { uploadToCloud, control } = await fresh();
    await uploadToCloud(uploadRequest({ bookId: "existing" }), feedback());
    const ui = feedback();
    expect(await uploadToCloud(uploadRequest({ bookId: "fresh" }), ui)).toEqual({ synced: true, bookId: "existing" });
    expect(ui.addToast).toHaveBeenCalledWith("Book already synced to cloud", "info");
    // Another user's copy of the same book does not count.
    expect(await uploadToCloud(uploadRequest({ user: { id: "u2" }, bookId: "theirs", uniqueFilename: "other.epub" }), feedback())).toEqual({
      synced: true,
      bookId: "theirs",
    });
    expect(control.rows("books")).toHaveLength(2);
  });

  test("two concurrent uploads of one book upload it once", async () => {
    const { uploadToCloud, db } = await fresh();
    const upload = vi.spyOn(db.storage, "uploadFile");
    const results = await Promise.all([uploadToCloud(uploadRequest(), feedback()), uploadToCloud(uploadRequest({ bookId: "row-2" }), feedback())]);
    expect(results).toEqual([{ synced: true, bookId: "row-1" }, { synced: false }]);
    expect(upload).toHaveBeenCalledTimes(1);
  });

  test("an untitled book takes its file name; a failed row write removes the stored files", async () => {
    const { uploadToCloud, db, control } = await fresh();
    vi.spyOn(db, "transact").mockRejectedValueOnce(new Error("the service refused"));
    vi.spyOn(console, "error").mockImplementation(() => {});
    const ui = feedback();
    const request = uploadRequest({ metadata: {}, cover: new Blob(["jpg"]) });
    expect(await uploadToCloud(request, ui)).toEqual({ synced: false });
    expect(ui.addToast).toHaveBeenCalledWith("Failed to sync book to cloud. Saved locally.", "error");
    expect(control.rows("$files")).toEqual([]);

    expect(await uploadToCloud(request, ui)).toEqual({ synced: true, bookId: "row-1" });
    expect(control.rows("books")[0].title).toBe("Moby Dick.epub");
  });
});

describe("the row rules", () => {
  test("positions are saved only in the user's own rows with a storage path", async () => {
    const { canSaveBookLocation } = await fresh();
    expect(canSaveBookLocation({ id: "r", userId: "u1", storagePath: "u1/books/r/a.epub" }, "u1")).toBe(true);
    expect(canSaveBookLocation({ id: "r", userId: "u2", storagePath: "u2/books/r/a.epub" }, "u1")).toBe(false);
    expect(canSaveBookLocation({ id: "r", userId: "u1", storagePath: "  " }, "u1")).toBe(false);
    expect(canSaveBookLocation(undefined, "u1")).toBe(false);
  });
});
