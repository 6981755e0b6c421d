import { act, renderHook } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import { createMemoryDatabase } from "./memoryDb";

const book = (overrides: Record<string, unknown> = {}) => ({
  userId: "u1",
  key: "key-1",
  title: "Moby Dick",
  originalFilename: "moby.epub",
  storagePath: "u1/books/b1/moby.epub",
  fileHash: "00",
  uploadedAt: "2025-05-02T14:03:09.000Z",
  ...overrides,
});

describe("the in-memory cloud database", () => {
  test("keeps the schema's uniqueness and required attributes, atomically", async () => {
    const db = createMemoryDatabase();
    await db.transact(db.tx.books.b1.update(book()));
    // Same key again is allowed (one per user is the interface's rule); the same storage path is not.
    await db.transact(db.tx.books.b2.update(book({ storagePath: "u1/books/b2/moby.epub" })));
    await expect(db.transact(db.tx.books.b3.update(book()))).rejects.toMatchObject({
      body: { type: "record-not-unique" },
    });
    await expect(
      db.transact([db.tx.accounts.a1.update({ userId: "u1", plan: "free", createdAt: 1, updatedAt: 1 }), db.tx.books.b4.update(book({ title: undefined, storagePath: "x" }))]),
    ).rejects.toMatchObject({ body: { type: "validation-failed" } });
    // The failed transaction wrote nothing, not even its valid half.
    expect(db.control.rows("accounts")).toEqual([]);
    expect(db.control.rows("books").map((row) => row.id)).toEqual(["b1", "b2"]);

    await db.transact(db.tx.accounts.a1.update({ userId: "u1", plan: "free", createdAt: 1, updatedAt: 1 }));
    await expect(
      db.transact(db.tx.accounts.a2.update({ userId: "u1", plan: "free", createdAt: 1, updatedAt: 1 })),
    ).rejects.toMatchObject({ body: { type: "record-not-unique" } });
  });

  test("answers queries with where, limit and links, and changes only existing rows without upsert", async () => {
    const db = createMemoryDatabase();
    const { data } = await db.storage.uploadFile("u1/books/b1/cover.jpg", new Blob(["jpg"]), { contentType: "image/jpeg" });
    await db.transact([db.tx.books.b1.update(book()).link({ owner: "u1", cover: data.id }), db.tx.books.b2.update(book({ userId: "u2", storagePath: "p2" }))]);
    await db.transact(db.tx.books.missing.update({ location: "epubcfi(/6/2)" }, { upsert: false }));

    const mine = await db.queryOnce({ books: { $: { where: { userId: "u1", key: "key-1" }, limit: 1 }, cover: {} } });
    expect(mine.data.books).toHaveLength(1);
    expect(mine.data.books[0]).toMatchObject({ id: "b1", cover: { id: data.id, path: "u1/books/b1/cover.jpg" } });
    expect((await db.queryOnce({ books: { $: { where: { or: [{ userId: "u2" }, { id: "b1" }] } } } })).data.books).toHaveLength(2);
    expect(db.control.rows("books").some((row) => row.id === "missing")).toBe(false);
    expect(new TextDecoder().decode((await db.control.fileBytes("u1/books/b1/cover.jpg"))!)).toBe("jpg");
  });

  test("orders rows by creation or by an attribute, also along a link", async () => {
    const db = createMemoryDatabase();
    await db.transact([db.tx.$users.u1.update({ email: "u1@example.com" }), db.tx.books.b1.update(book())]);
    for (const [id, title] of [["c", "Beta"], ["a", "Gamma"], ["b", "Alpha"]]) {
      await db.transact(db.tx.books[id].update(book({ title, storagePath: id })).link({ owner: "u1" }));
    }
    await db.transact(db.tx.books.c.update({ location: "later" }));
    const ids = (rows: { id: string }[]) => rows.map((row) => row.id);
    const newest = await db.queryOnce({ books: { $: { order: { serverCreatedAt: "desc" }, limit: 2 } } });
    expect(ids(newest.data.books)).toEqual(["b", "a"]);
    const byTitle = await db.queryOnce({ $users: { $: { where: { id: "u1" } }, books: { $: { order: { title: "asc" } } } } });
    expect(ids(byTitle.data.$users[0].books)).toEqual(["b", "c", "a"]);
  });

  test("live queries follow every change", async () => {
    const db = createMemoryDatabase();
    const { result } = renderHook(() => db.useQuery({ books: { $: { where: { userId: "u1" } } } }));
    expect(result.current.data?.books).toEqual([]);
    await act(() => db.transact(db.tx.books.b1.update(book())));
    expect(result.current.data?.books.map((row) => row.title)).toEqual(["Moby Dick"]);
    await act(() => db.transact(db.tx.books.b1.delete()));
    expect(result.current.data?.books).toEqual([]);
  });

  test("signs in by e-mail code and by an OAuth code whose PKCE verifier must match", async () => {
    const db = createMemoryDatabase();
    await db.auth.sendMagicCode({ email: "Reader@Example.com" });
    await expect(db.auth.signInWithMagicCode({ email: "reader@example.com", code: "000000x" })).rejects.toMatchObject({
      body: { type: "record-not-found" },
    });
    const first = await db.auth.signInWithMagicCode({ email: "reader@example.com", code: db.control.lastCode("reader@example.com")! });
    expect(first).toMatchObject({ created: true, user: { email: "reader@example.com" } });
    await db.auth.signOut();
    expect(await db.getAuth()).toBeNull();

    // RFC 7636's example pair.
    const challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    const verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    await expect(db.auth.exchangeOAuthCode({ code: db.control.authorize("reader@example.com", challenge) })).rejects.toThrow();
    const again = await db.auth.exchangeOAuthCode({ code: db.control.authorize("reader@example.com", challenge), codeVerifier: verifier });
    expect(again).toMatchObject({ created: false, user: { id: first.user.id } });
  });
});
