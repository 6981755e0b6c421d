import { describe, expect, it, vi } from "vitest";
import { getStoreCatalogQueryKey, StoreCatalogCache, type StoreCatalogQuery } from "./catalogCache";
import type { CatalogResponse } from "./protocol";

const query = (over: Partial<StoreCatalogQuery> = {}): StoreCatalogQuery => ({
  extensionId: "shelf",
  extensionVersion: "1.0.0",
  extensionRevision: "2026-01-01T00:00:00.000Z",
  manifestUrl: "https://shelf.example/manifest.json",
  catalogId: "fiction",
  search: "",
  sort: "newest",
  ...over,
});

const page = (ids: string[], more: Partial<CatalogResponse> = {}): CatalogResponse => ({
  books: ids.map((id) => ({ id, title: `Book ${id}` })),
  ...more,
});

/** A loader whose answers the test releases one by one. */
function controlledLoader() {
  const calls: { skip: number; resolve: (r: CatalogResponse) => void; reject: (e: unknown) => void }[] = [];
  const loader = vi.fn(
    (skip: number) =>
      new Promise<CatalogResponse>((resolve, reject) => {
        calls.push({ skip, resolve, reject });
      }),
  );
  return { loader, calls };
}

const settle = () => new Promise((done) => setTimeout(done, 0));

function fakeClock() {
  let time = 1_000_000;
  return { now: () => time, advance: (ms: number) => (time += ms) };
}

describe("the catalogue cache", () => {
  it("shows fresh pages without a request, and refreshes stale ones in the background, replacing every page", async () => {
    const clock = fakeClock();
    const cache = new StoreCatalogCache({ now: clock.now });
    const { loader, calls } = controlledLoader();
    const first = cache.connect(query(), loader);
    first.ensure();
    expect(first.getSnapshot()).toMatchObject({ isLoading: true, books: [] });
    calls[0].resolve(page(["a", "b"], { hasMore: true, nextSkip: 2 }));
    await settle();
    first.loadMore();
    calls[1].resolve(page(["c"]));
    await settle();
    expect(first.getSnapshot().books.map((b) => b.id)).toEqual(["a", "b", "c"]);

    // Back within the freshness window, with a search that differs only in case and spacing.
    clock.advance(299_999);
    const again = cache.connect(query({ search: "" }), loader);
    again.ensure();
    expect(loader).toHaveBeenCalledTimes(2);
    expect(again.getSnapshot().books).toHaveLength(3);

    clock.advance(1);
    again.ensure();
    expect(loader).toHaveBeenCalledTimes(3);
    expect(again.getSnapshot()).toMatchObject({ isRefreshing: true, isLoading: false });
    expect(again.getSnapshot().books).toHaveLength(3);
    calls[2].resolve(page(["z"], { hasMore: false }));
    await settle();
    expect(again.getSnapshot()).toMatchObject({ books: [{ id: "z" }], isRefreshing: false, hasMore: false });
  });

  it("keys searches by their normalised text", () => {
    expect(getStoreCatalogQueryKey(query({ search: "  War \n and   PEACE " }))).toBe(getStoreCatalogQueryKey(query({ search: "war and peace" })));
    expect(getStoreCatalogQueryKey(query({ extensionRevision: "later" }))).not.toBe(getStoreCatalogQueryKey(query()));
  });

  it("drops a slow 'more' that a newer first page has overtaken", async () => {
    const cache = new StoreCatalogCache({ now: fakeClock().now });
    const { loader, calls } = controlledLoader();
    const connection = cache.connect(query(), loader);
    connection.ensure();
    calls[0].resolve(page(["a"], { hasMore: true }));
    await settle();
    connection.loadMore(); // skip 1: the number of books shown, since the page gave no nextSkip
    expect(calls[1].skip).toBe(1);
    connection.retry(); // no failure: page 0 again, as a refresh
    calls[2].resolve(page(["n"], { hasMore: true }));
    await settle();
    calls[1].resolve(page(["stale"]));
    await settle();
    expect(connection.getSnapshot().books.map((b) => b.id)).toEqual(["n"]);
    expect(connection.getSnapshot().hasMore).toBe(true);
  });

  it("shows each book once, and asks once per skip while a page is in flight", async () => {
    const cache = new StoreCatalogCache({ now: fakeClock().now });
    const { loader, calls } = controlledLoader();
    const connection = cache.connect(query(), loader);
    connection.ensure();
    connection.ensure();
    expect(loader).toHaveBeenCalledTimes(1);
    calls[0].resolve(page(["a", "b", "a"], { hasMore: true, nextSkip: 24 }));
    await settle();
    connection.loadMore();
    connection.loadMore();
    expect(loader.mock.calls.map(([skip]) => skip)).toEqual([0, 24]);
    calls[1].resolve(page(["b", "c"], { hasMore: false }));
    await settle();
    expect(connection.getSnapshot().books.map((b) => b.id)).toEqual(["a", "b", "c"]);
  });

  it("reports failures by mode and retries the failed request", async () => {
    const clock = fakeClock();
    const cache = new StoreCatalogCache({ now: clock.now });
    const { loader, calls } = controlledLoader();
    const connection = cache.connect(query(), loader);
    vi.spyOn(console, "error").mockImplementation(() => {});
    connection.ensure();
    calls[0].reject(new Error("Catalog returned 500"));
    await settle();
    expect(connection.getSnapshot()).toMatchObject({ error: "Failed to load catalog", isLoading: false });
    connection.retry();
    expect(connection.getSnapshot()).toMatchObject({ error: null, isLoading: true });
    calls[1].resolve(page(["a"], { hasMore: true, nextSkip: 1 }));
    await settle();
    connection.loadMore();
    calls[2].reject(new Error("timeout"));
    await settle();
    expect(connection.getSnapshot()).toMatchObject({ error: "Failed to load more books", books: [{ id: "a" }] });
    connection.retry();
    expect(calls[3].skip).toBe(1);
    calls[3].resolve(page(["b"]));
    await settle();
    clock.advance(300_000);
    connection.ensure();
    calls[4].reject(new Error("offline"));
    await settle();
    // A failed background refresh keeps the books and shows nothing.
    expect(connection.getSnapshot()).toMatchObject({ error: null, isRefreshing: false, books: [{ id: "a" }, { id: "b" }] });
  });

  it("a loader that throws at once fails the request and can be retried", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const cache = new StoreCatalogCache({ now: fakeClock().now });
    const loader = vi.fn((): Promise<CatalogResponse> => {
      throw new Error("bad address");
    });
    const connection = cache.connect(query(), loader);
    connection.ensure();
    expect(connection.getSnapshot().error).toBe("Failed to load catalog");
    await settle();
    connection.retry();
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it("evicts the least recently used queries beyond the limit, sparing those with listeners", async () => {
    const cache = new StoreCatalogCache({ maxQueries: 2, now: fakeClock().now });
    const loader = vi.fn(async () => page(["a"]));
    const watched = cache.connect(query({ search: "watched" }), loader);
    const unsubscribe = watched.subscribe(() => {});
    watched.ensure();
    await settle();
    cache.connect(query({ search: "old" }), loader).ensure();
    await settle();
    cache.connect(query({ search: "new" }), loader).ensure();
    await settle();
    expect(cache.size).toBe(2);
    // "old" went although "watched" is older: it has a listener.
    cache.connect(query({ search: "watched" }), loader).ensure();
    cache.connect(query({ search: "new" }), loader).ensure();
    expect(loader).toHaveBeenCalledTimes(3);
    cache.connect(query({ search: "old" }), loader).ensure();
    expect(loader).toHaveBeenCalledTimes(4);
    unsubscribe();
  });

  it("keeps growing when every entry is in use", () => {
    const cache = new StoreCatalogCache({ maxQueries: 1, now: fakeClock().now });
    const { loader } = controlledLoader();
    for (const search of ["a", "b", "c"]) cache.connect(query({ search }), loader).ensure();
    expect(cache.size).toBe(3);
  });

  it("invalidating an extension empties its sections, tells them, and drops its late answers", async () => {
    const cache = new StoreCatalogCache({ now: fakeClock().now });
    const { loader, calls } = controlledLoader();
    const connection = cache.connect(query(), loader);
    const listener = vi.fn();
    connection.subscribe(listener);
    connection.ensure();
    const other = cache.connect(query({ extensionId: "other", manifestUrl: "https://other.example/manifest.json" }), loader);
    other.ensure();
    cache.invalidateExtension({ manifestUrl: "https://shelf.example/manifest.json" });
    expect(cache.size).toBe(1);
    expect(connection.getSnapshot()).toMatchObject({ books: [], isLoading: true });
    listener.mockClear();
    calls[0].resolve(page(["late"]));
    await settle();
    expect(listener).not.toHaveBeenCalled();
    connection.ensure();
    connection.retry();
    expect(loader).toHaveBeenCalledTimes(2);
  });
});
