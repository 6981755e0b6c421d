// The Store's shared cache of catalogue pages. One entry per query (extension
// revision, catalogue, search, sort) holds its pages by skip; sections connect
// to an entry and subscribe to its snapshot as an external store. Page 0 younger
// than `staleMs` is shown without a request; older, it is shown and refreshed
// in the background. Each page-0 request raises the entry's generation, so an
// answer overtaken by a newer page 0 (a slow "more", a slow refresh) is dropped.
import type { BookPreview, CatalogResponse } from "./protocol";

export const STORE_CATALOG_STALE_MS = 300_000;
export const STORE_CATALOG_MAX_QUERIES = 24;

export interface StoreCatalogQuery {
  extensionId: string;
  extensionVersion: string;
  /** The extension's `updatedAt`, else its `installedAt`. */
  extensionRevision: string;
  manifestUrl: string;
  catalogId: string;
  search: string;
  sort: string;
}

export interface StoreCatalogSnapshot {
  books: BookPreview[];
  isLoading: boolean;
  isLoadingMore: boolean;
  isRefreshing: boolean;
  error: string | null;
  hasMore: boolean;
  nextSkip?: number;
}

export type PageLoader = (skip: number) => Promise<CatalogResponse>;
type RequestMode = "initial" | "more" | "refresh";

export interface StoreCatalogConnection {
  subscribe(listener: () => void): () => void;
  getSnapshot(): StoreCatalogSnapshot;
  ensure(): void;
  retry(): void;
  loadMore(): void;
}

export const EMPTY_SNAPSHOT: StoreCatalogSnapshot = Object.freeze({
  books: [],
  isLoading: true,
  isLoadingMore: false,
  isRefreshing: false,
  error: null,
  hasMore: false,
}) as StoreCatalogSnapshot;

interface CacheEntry {
  key: string;
  query: StoreCatalogQuery;
  pages: Map<number, { response: CatalogResponse; updatedAt: number }>;
  inFlight: Map<number, Promise<void>>;
  listeners: Set<() => void>;
  loader: PageLoader;
  snapshot: StoreCatalogSnapshot;
  generation: number;
  invalidated: boolean;
  lastAccess: number;
  failed: { skip: number; mode: RequestMode } | null;
}

/** Trimmed, inner white space made one space, lower case. */
export function normalizeStoreSearch(search: string): string {
  return search.trim().replace(/\s+/g, " ").toLocaleLowerCase();
}

export function getStoreCatalogQueryKey(query: StoreCatalogQuery): string {
  const { extensionId, extensionVersion, extensionRevision, manifestUrl, catalogId, search, sort } = query;
  return JSON.stringify([extensionId, extensionVersion, extensionRevision, manifestUrl, catalogId, normalizeStoreSearch(search), sort]);
}

export interface StoreCatalogCacheOptions {
  staleMs?: number;
  maxQueries?: number;
  /** The clock, in milliseconds. */
  now?: () => number;
}

export class StoreCatalogCache {
  private readonly entries = new Map<string, CacheEntry>();
  private readonly staleMs: number;
  private readonly maxQueries: number;
  private readonly now: () => number;
  private accessCounter = 0;

  constructor({ staleMs = STORE_CATALOG_STALE_MS, maxQueries = STORE_CATALOG_MAX_QUERIES, now = Date.now }: StoreCatalogCacheOptions = {}) {
    this.staleMs = staleMs;
    this.maxQueries = maxQueries;
    this.now = now;
  }

  get size(): number {
    return this.entries.size;
  }

  connect(query: StoreCatalogQuery, loader: PageLoader): StoreCatalogConnection {
    const entry = this.getEntry(query, loader);
    return {
      subscribe: (listener) => {
        entry.listeners.add(listener);
        return () => entry.listeners.delete(listener);
      },
      getSnapshot: () => entry.snapshot,
      ensure: () => this.ensure(entry),
      retry: () => this.retry(entry),
      loadMore: () => this.loadMore(entry),
    };
  }

  invalidateExtension({ extensionId, manifestUrl }: { extensionId?: string; manifestUrl?: string }): void {
    for (const entry of [...this.entries.values()]) {
      const matches =
        (extensionId !== undefined && entry.query.extensionId === extensionId) ||
        (manifestUrl !== undefined && entry.query.manifestUrl === manifestUrl);
      if (!matches) continue;
      entry.invalidated = true;
      entry.generation += 1;
      entry.failed = null;
      this.entries.delete(entry.key);
      this.publish(entry, EMPTY_SNAPSHOT);
    }
  }

  private touch(entry: CacheEntry) {
    entry.lastAccess = ++this.accessCounter;
  }

  private getEntry(query: StoreCatalogQuery, loader: PageLoader): CacheEntry {
    const key = getStoreCatalogQueryKey(query);
    const existing = this.entries.get(key);
    if (existing) {
      existing.loader = loader;
      this.touch(existing);
      return existing;
    }
    const entry: CacheEntry = {
      key,
      query: { ...query, search: normalizeStoreSearch(query.search) },
      pages: new Map(),
      inFlight: new Map(),
      listeners: new Set(),
      loader,
      snapshot: EMPTY_SNAPSHOT,
      generation: 0,
      invalidated: false,
      lastAccess: 0,
      failed: null,
    };
    this.touch(entry);
    this.entries.set(key, entry);
    this.evict(entry);
    return entry;
  }

  /** Drops the least recently used entries beyond the limit, never one in use. */
  private evict(keep: CacheEntry) {
    while (this.entries.size > this.maxQueries) {
      let oldest: CacheEntry | null = null;
      for (const entry of this.entries.values()) {
        if (entry === keep || entry.listeners.size > 0 || entry.inFlight.size > 0) continue;
        if (!oldest || entry.lastAccess < oldest.lastAccess) oldest = entry;
      }
      if (!oldest) return;
      this.entries.delete(oldest.key);
    }
  }

  private publish(entry: CacheEntry, snapshot: StoreCatalogSnapshot) {
    entry.snapshot = snapshot;
    this.touch(entry);
    for (const listener of [...entry.listeners]) listener();
  }

  private buildSnapshot(entry: CacheEntry): StoreCatalogSnapshot {
    const skips = [...entry.pages.keys()].sort((a, b) => a - b);
    const seen = new Set<string>();
    const books: BookPreview[] = [];
    for (const skip of skips) {
      for (const book of entry.pages.get(skip)!.response.books) {
        if (seen.has(book.id)) continue;
        seen.add(book.id);
        books.push(book);
      }
    }
    const last = skips.length > 0 ? entry.pages.get(skips[skips.length - 1])!.response : undefined;
    const snapshot: StoreCatalogSnapshot = {
      books,
      isLoading: false,
      isLoadingMore: false,
      isRefreshing: false,
      error: null,
      hasMore: last?.hasMore ?? false,
    };
    if (last?.nextSkip !== undefined) snapshot.nextSkip = last.nextSkip;
    return snapshot;
  }

  private requestPage(entry: CacheEntry, skip: number, mode: RequestMode): Promise<void> {
    if (entry.invalidated) return Promise.resolve();
    const running = entry.inFlight.get(skip);
    if (running) return running;
    if (skip === 0) entry.generation += 1;
    const generation = entry.generation;
    this.publish(entry, {
      ...entry.snapshot,
      isLoading: mode === "initial",
      isLoadingMore: mode === "more",
      isRefreshing: mode === "refresh",
      error: mode === "initial" ? null : entry.snapshot.error,
    });
    const current = () => !entry.invalidated && entry.generation === generation;
    const run = async () => {
      try {
        const response = await entry.loader(skip);
        if (!current()) return;
        entry.failed = null;
        if (skip === 0) entry.pages.clear();
        entry.pages.set(skip, { response, updatedAt: this.now() });
        this.publish(entry, this.buildSnapshot(entry));
      } catch (error) {
        if (!current()) return;
        console.error("Failed to load store catalog:", error);
        entry.failed = { skip, mode };
        const keepsBooks = mode === "refresh" && entry.pages.size > 0;
        const message = keepsBooks ? null : mode === "more" ? "Failed to load more books" : "Failed to load catalog";
        this.publish(entry, { ...entry.snapshot, isLoading: false, isLoadingMore: false, isRefreshing: false, error: message });
      }
    };
    // The clean-up runs as a later task, so after the record below even when the loader throws at once.
    const request: Promise<void> = run().finally(() => {
      if (entry.inFlight.get(skip) === request) entry.inFlight.delete(skip);
    });
    entry.inFlight.set(skip, request);
    return request;
  }

  private ensure(entry: CacheEntry) {
    if (entry.invalidated) return;
    const first = entry.pages.get(0);
    if (!first) void this.requestPage(entry, 0, "initial");
    else if (this.now() - first.updatedAt >= this.staleMs) void this.requestPage(entry, 0, "refresh");
  }

  private retry(entry: CacheEntry) {
    if (entry.failed) void this.requestPage(entry, entry.failed.skip, entry.failed.mode);
    else void this.requestPage(entry, 0, entry.pages.size > 0 ? "refresh" : "initial");
  }

  private loadMore(entry: CacheEntry) {
    const { snapshot } = entry;
    if (entry.invalidated || snapshot.isLoading || snapshot.isLoadingMore || snapshot.isRefreshing || !snapshot.hasMore) return;
    void this.requestPage(entry, snapshot.nextSkip ?? snapshot.books.length, "more");
  }
}

/** The one cache of the interface. */
export const storeCatalogCache = new StoreCatalogCache();
