import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { HISTORY_KEY, HISTORY_STORE_FILE, createHistoryStore, type HistoryBackingStore } from "./historyStore";
import type { ReadingHistoryFile } from "./history";

const book = { userId: "", contentKey: "book-1", title: "Emma", author: "Jane Austen" };
const at = (hour: number, minute = 0) => new Date(2024, 4, 6, hour, minute).getTime();

function withFile(value: unknown) {
  const bridge = installFakeBridge();
  const file = join(bridge.folders.AppData, HISTORY_STORE_FILE);
  if (value !== undefined) {
    mkdirSync(bridge.folders.AppData, { recursive: true });
    writeFileSync(file, JSON.stringify({ [HISTORY_KEY]: value }));
  }
  const stored = () => (existsSync(file) ? readFileSync(file, "utf8") : null);
  return { bridge, stored, read: () => JSON.parse(stored()!)[HISTORY_KEY] as ReadingHistoryFile };
}

describe("the history file", () => {
  it("is created on first load with a device id and keeps every change across a restart", async () => {
    const { read } = withFile(undefined);
    const store = createHistoryStore();
    const created = await store.load();
    expect(read()).toEqual(created);
    await store.record(book, at(10), at(10, 5), "reading");
    await store.record(book, at(11), at(11, 1), "listening");

    const restarted = createHistoryStore();
    const file = await restarted.load();
    expect(file.deviceId).toBe(created.deviceId);
    expect(file.entries).toHaveLength(1);
    expect(file.entries[0]).toMatchObject({ date: "2024-05-06", readingSeconds: 300, listeningSeconds: 60 });
    expect(file.dirty[file.entries[0].id]).toBe(2);
  });

  it("converts a version-1 file once and writes it back", async () => {
    const { read } = withFile({
      deviceId: "this-device",
      segments: [{ ...book, deviceId: "this-device", startedAt: at(9), endedAt: at(9, 30), readingSeconds: 1800, listeningSeconds: 0 }],
    });
    const file = await createHistoryStore().load();
    expect(file.entries[0]).toMatchObject({ deviceId: "this-device", readingSeconds: 1800 });
    expect(read()).toEqual(file);
  });

  it("refuses a newer release's file: the load fails visibly and the file is never written", async () => {
    const newer = { version: 3, deviceId: "d", days: [{ contentKey: "book-1", seconds: 5000 }] };
    const { stored } = withFile(newer);
    const before = stored();
    const store = createHistoryStore();
    const notified = vi.fn();
    store.subscribe(notified);

    await expect(store.load()).rejects.toThrow(/newer version/);
    expect(store.failed()).toBe(true);
    expect(notified).toHaveBeenCalled();
    await expect(store.record(book, at(10), at(10, 5), "reading")).rejects.toThrow(/newer version/);
    expect(store.snapshot()).toBeUndefined();
    expect(stored()).toBe(before);
  });
});

describe("changes", () => {
  function memoryBacking(failSave: () => boolean) {
    const values = new Map<string, unknown>();
    const backing: HistoryBackingStore = {
      get: async <T,>(key: string) => values.get(key) as T | undefined,
      set: async (key, value) => void values.set(key, value),
      save: async () => {
        if (failSave()) throw new Error("disk full");
      },
    };
    return backing;
  }

  it("keep the last good state when a save fails, raise the failed flag, and go on with the next change", async () => {
    let failing = false;
    const store = createHistoryStore(async () => memoryBacking(() => failing));
    await store.record(book, at(10), at(10, 1), "reading");
    const good = store.snapshot();
    failing = true;
    await expect(store.record(book, at(11), at(11, 1), "reading")).rejects.toThrow("disk full");
    expect(store.failed()).toBe(true);
    expect(store.snapshot()).toBe(good);

    failing = false;
    await store.record(book, at(12), at(12, 1), "reading");
    expect(store.failed()).toBe(false);
    expect(store.snapshot()!.entries[0].readingSeconds).toBe(120);
  });
});
