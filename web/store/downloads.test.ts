import { afterEach, describe, expect, it, vi } from "vitest";
import {
  activeStoreDownloadKeys,
  describeProgress,
  formatBytes,
  isInLibrary,
  StoreDownloadQueue,
  storeImportName,
  type DownloadFiles,
  type StoreDownloadDeps,
} from "./downloads";
import type { InstalledExtension } from "./extensions";
import type { BookPreview } from "./protocol";

const extension: InstalledExtension = {
  manifestUrl: "https://shelf.example/store/manifest.json",
  installedAt: "2026-01-01T00:00:00.000Z",
  manifest: {
    schemaVersion: 1,
    id: "shelf",
    version: "1",
    name: "Shelf",
    description: "Books.",
    resources: ["catalog", "download"],
    types: ["book"],
    catalogs: [{ id: "all", type: "book", name: "All" }],
  },
};

const book = (id: string, more: Partial<BookPreview> = {}): BookPreview => ({ id, title: `Title ${id}`, ...more });
const nothingKnown = { localBooks: [], cloudBooks: [] };

afterEach(() => activeStoreDownloadKeys.clear());

describe("byte counts and progress", () => {
  it.each([
    [NaN, "0 B"],
    [-3, "0 B"],
    [0, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [3 * 1024 ** 2, "3.0 MB"],
    [5 * 1024 ** 4, "5120.0 GB"],
  ])("%s bytes show as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("shows a share of a known total, clamped, and only the count without one", () => {
    expect(describeProgress("Emma", { progressTotal: 1536, total: 3072 })).toEqual({ detail: "Emma · 1.5 KB / 3.0 KB", progress: 50 });
    expect(describeProgress("Emma", { progressTotal: 5000, total: 1000 }).progress).toBe(100);
    expect(describeProgress("Emma", { progress: 10, total: 0 })).toEqual({ detail: "Emma · 10 B downloaded" });
  });
});

describe("the import name", () => {
  it.each([
    ["Moby Dick.epub", "Moby_Dick.epub"],
    ["a/b.epub", "Title.epub"],
    ["..", "Title.epub"],
    [".", "Title.epub"],
    ["../x", "Title.epub"],
    ["..\\..\\x.epub", "Title.epub"],
    ["", "Title.epub"],
    ["...", "..."],
  ])("of %j is %j", (filename, name) => {
    expect(storeImportName(filename, "Title")).toBe(name);
  });

  it("falls back to book.epub when the title gives nothing", () => {
    expect(storeImportName("..", " ✓ ")).toBe("book.epub");
  });
});

describe("already in the library", () => {
  const preview = book("b1", { contentKey: "urn:uuid:1", downloadHint: { filename: "emma.epub" } });
  it.each([
    ["added in this visit", { addedKeys: new Set(["shelf:b1"]) }, true],
    ["a local book with the content key", { localBooks: [{ filename: "x.epub", contentKey: "urn:uuid:1" }] }, true],
    ["a local file named like the hint", { localBooks: [{ filename: "emma.epub" }] }, true],
    ["an imported local file of that name", { localBooks: [{ filename: "2026-01-01-10-00-00_emma.epub" }] }, true],
    ["a local file that only ends like the hint", { localBooks: [{ filename: "gemma.epub" }] }, false],
    ["a cloud row with the key", { cloudBooks: [{ key: "urn:uuid:1" }] }, true],
    ["a cloud row with the original name", { cloudBooks: [{ originalFilename: "emma.epub" }] }, true],
    ["a cloud file stored under that name", { cloudBooks: [{ storagePath: "u/1/2026-01-01-10-00-00_emma.epub" }] }, true],
    ["nothing alike", { localBooks: [{ filename: "other.epub", contentKey: "k" }], cloudBooks: [{ key: "k" }] }, false],
  ])("%s: %s", (_case, known, expected) => {
    expect(isInLibrary(preview, "shelf:b1", { addedKeys: new Set(), localBooks: [], cloudBooks: [], ...known })).toBe(expected);
  });

  it("a preview without key or hint matches only by visit", () => {
    expect(isInLibrary(book("b2"), "shelf:b2", { addedKeys: new Set(), localBooks: [{ filename: "b2.epub" }], cloudBooks: [{ key: null }] })).toBe(false);
  });
});

/** A host whose download descriptions and files the test holds back. */
function harness({ inShell = true } = {}) {
  const events: string[] = [];
  const files: DownloadFiles & { gates: Map<string, () => void>; paths: string[] } = {
    gates: new Map(),
    paths: [],
    reserve: async () => {
      const path = `/data/store-downloads/${files.paths.length}.epub`;
      files.paths.push(path);
      return path;
    },
    download: (url, path, onProgress) =>
      new Promise<void>((resolve) => {
        events.push(`download ${url} -> ${path}`);
        onProgress({ progress: 4, progressTotal: 4, total: 8 });
        files.gates.set(url, resolve);
      }),
    read: async (path) => new TextEncoder().encode(path),
    remove: async (path) => {
      events.push(`remove ${path}`);
    },
  };
  const toasts: [string, string | undefined][] = [];
  const activities = new Map<string, Record<string, unknown>>();
  let nextId = 0;
  const deps: StoreDownloadDeps = {
    importEpubData: vi.fn(async ({ filePath }) => {
      events.push(`import ${filePath}`);
      if (filePath.includes("broken")) throw new Error("not an EPUB");
      return { imported: true, bookId: filePath };
    }),
    addToast: (message, type) => toasts.push([message, type]),
    onChange: () => {},
    startActivity: (fields) => {
      const id = `a${nextId++}`;
      activities.set(id, { ...fields });
      return id;
    },
    updateActivity: (id, fields) => activities.set(id, { ...activities.get(id), ...fields }),
    finishActivity: (id) => activities.delete(id),
    files,
    inShell: () => inShell,
  };
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      const id = decodeURIComponent(url.split("/").pop()!.replace(/\.json$/, ""));
      if (id === "gone") return new Response("<html>Bad gateway</html>", { status: 502 });
      const filename = id === "hostile" ? ".." : `${id}.epub`;
      return Response.json({ downloads: [{ url: `https://cdn.example/${id}.epub`, format: "epub", filename }] });
    }),
  );
  const until = async (condition: () => boolean) => {
    for (let i = 0; i < 100 && !condition(); i++) await new Promise((done) => setTimeout(done, 0));
    expect(condition()).toBe(true);
  };
  return { deps, files, events, toasts, activities, until };
}

describe("the download queue", () => {
  it("downloads strictly one after another, to names of its own, and removes every download", async () => {
    const { deps, files, events, activities, until } = harness();
    const queue = new StoreDownloadQueue(deps);
    queue.add(book("b1"), extension, nothingKnown);
    queue.add(book("b2"), extension, nothingKnown);
    queue.add(book("b1"), extension, nothingKnown); // twice quickly: queued once
    await until(() => files.gates.has("https://cdn.example/b1.epub"));
    expect([...activities.values()]).toEqual([
      { title: "Downloading book", detail: "Title b1 · 4 B / 8 B", progress: 50, scope: "store-download" },
      { title: "Queued download", detail: "Title b2 waiting in queue", scope: "store-download" },
    ]);
    expect(queue.isQueued("shelf:b2")).toBe(true);
    expect(files.gates.has("https://cdn.example/b2.epub")).toBe(false);
    files.gates.get("https://cdn.example/b1.epub")!();
    await until(() => files.gates.has("https://cdn.example/b2.epub"));
    files.gates.get("https://cdn.example/b2.epub")!();
    await until(() => activities.size === 0);
    expect(events).toEqual([
      "download https://cdn.example/b1.epub -> /data/store-downloads/0.epub",
      "import b1.epub",
      "remove /data/store-downloads/0.epub",
      "download https://cdn.example/b2.epub -> /data/store-downloads/1.epub",
      "import b2.epub",
      "remove /data/store-downloads/1.epub",
    ]);
    expect([...queue.addedKeys]).toEqual(["shelf:b1", "shelf:b2"]);
    expect(activeStoreDownloadKeys.size).toBe(0);
    expect(vi.mocked(deps.importEpubData).mock.calls[0][0]).toMatchObject({ source: "store", openAfterImport: false, activityId: "a0" });
  });

  it("a hostile file name only changes the import name; a failure toasts and the next one goes on", async () => {
    const { deps, files, events, toasts, until } = harness();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const queue = new StoreDownloadQueue(deps);
    queue.add(book("gone"), extension, nothingKnown);
    queue.add(book("hostile"), extension, nothingKnown);
    queue.add(book("broken"), extension, nothingKnown);
    await until(() => files.gates.has("https://cdn.example/hostile.epub"));
    files.gates.get("https://cdn.example/hostile.epub")!();
    await until(() => files.gates.has("https://cdn.example/broken.epub"));
    files.gates.get("https://cdn.example/broken.epub")!();
    await until(() => toasts.length === 2);
    expect(toasts).toEqual([
      ["Failed to download Title gone", "error"],
      ["Failed to download Title broken", "error"],
    ]);
    expect(events).toEqual([
      "download https://cdn.example/hostile.epub -> /data/store-downloads/0.epub",
      "import Title_hostile.epub",
      "remove /data/store-downloads/0.epub",
      "download https://cdn.example/broken.epub -> /data/store-downloads/1.epub",
      "import broken.epub",
      "remove /data/store-downloads/1.epub",
    ]);
    expect([...queue.addedKeys]).toEqual(["shelf:hostile"]);
  });

  it("does not queue a book the library has, nor download outside the app", () => {
    const inside = harness();
    const queue = new StoreDownloadQueue(inside.deps);
    queue.add(book("b1", { contentKey: "k" }), extension, { localBooks: [{ filename: "x.epub", contentKey: "k" }], cloudBooks: [] });
    expect(inside.toasts).toEqual([["Title b1 is already in your library", "info"]]);

    const outside = harness({ inShell: false });
    new StoreDownloadQueue(outside.deps).add(book("b1"), extension, nothingKnown);
    expect(outside.toasts).toEqual([["Downloads are available in the Ovrel app shell", "info"]]);
    expect(outside.activities.size).toBe(0);
  });
});
