import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it, vi } from "vitest";
import { checkWebviewStorage, inspectIndexedDb, PROBE_DB_NAME, settleWithin } from "./storage";

/** An IndexedDB whose open requests never answer. */
const silentFactory = { open: () => ({}) as IDBOpenDBRequest } as unknown as IDBFactory;

function createDatabase(factory: IDBFactory, name: string, version: number, build: (db: IDBDatabase) => void) {
  return new Promise<void>((resolve, reject) => {
    const request = factory.open(name, version);
    request.onupgradeneeded = () => build(request.result);
    request.onsuccess = () => {
      request.result.close();
      resolve();
    };
    request.onerror = () => reject(request.error);
  });
}

afterEach(() => vi.useRealTimers());

describe("checkWebviewStorage", () => {
  it("answers null when the storage works, and leaves the time in the probe", async () => {
    const factory = new IDBFactory();
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_700_000_000_000);
    await expect(checkWebviewStorage(factory)).resolves.toBeNull();
    vi.useRealTimers();
    const stored = await new Promise((resolve) => {
      const open = factory.open(PROBE_DB_NAME, 1);
      open.onsuccess = () => {
        const get = open.result.transaction("probe").objectStore("probe").get("lastCheck");
        get.onsuccess = () => resolve(get.result);
      };
    });
    expect(stored).toBe(1_700_000_000_000);
  });

  it("gives up after 5 seconds on a storage that never answers", async () => {
    vi.useFakeTimers();
    const result = checkWebviewStorage(silentFactory);
    await vi.advanceTimersByTimeAsync(5_000);
    const error = await result;
    expect(error?.message).toBe("IndexedDB did not answer within 5000ms");
  });

  it("reports a probe database that cannot be written", async () => {
    const factory = new IDBFactory();
    // A probe database of the right version but without its store.
    await createDatabase(factory, PROBE_DB_NAME, 1, () => {});
    const error = await checkWebviewStorage(factory);
    expect(error?.message).toMatch(/^IndexedDB write failed: NotFoundError: /);
  });

  it("reports an open that throws", async () => {
    const factory = {
      open: () => {
        throw new DOMException("blocked by policy", "SecurityError");
      },
    } as unknown as IDBFactory;
    expect((await checkWebviewStorage(factory))?.message).toBe("IndexedDB open failed: SecurityError: blocked by policy");
  });

  it("reports a failed open", async () => {
    const factory = new IDBFactory();
    await createDatabase(factory, PROBE_DB_NAME, 3, (db) => db.createObjectStore("probe"));
    // Opening at version 1 a database that is at version 3 fails.
    expect((await checkWebviewStorage(factory))?.message).toMatch(/^IndexedDB open failed: VersionError: /);
  });
});

describe("inspectIndexedDb", () => {
  it("describes each database on one line", async () => {
    const factory = new IDBFactory();
    await createDatabase(factory, "books", 2, (db) => {
      const shelf = db.createObjectStore("shelf");
      db.createObjectStore("covers");
      shelf.put("a", 1);
      shelf.put("b", 2);
    });
    await createDatabase(factory, "empty", 1, () => {});
    const line = await inspectIndexedDb(["books", "empty", "missing"], factory);
    expect(line).toBe("books: opened v2 [covers,shelf], covers has 0; empty: opened, no stores; missing: not found");
  });

  it("leaves no database behind for a name that did not exist", async () => {
    const factory = new IDBFactory();
    await inspectIndexedDb(["missing"], factory);
    expect(await factory.databases()).toEqual([]);
  });

  it("times out a database that never opens", async () => {
    vi.useFakeTimers();
    const line = inspectIndexedDb(["stuck"], silentFactory);
    await vi.advanceTimersByTimeAsync(3_000);
    await expect(line).resolves.toBe("stuck: open timed out");
  });
});

describe("settleWithin", () => {
  it.each([
    ["a value", () => Promise.resolve(7), { status: "ok", value: 7 }],
    ["a failure", () => Promise.reject(new Error("no")), { status: "error", error: new Error("no") }],
    ["nothing in time", () => new Promise(() => {}), { status: "timeout" }],
  ])("settles with %s", async (_label, makePromise, expected) => {
    await expect(settleWithin(makePromise(), 20)).resolves.toEqual(expected);
  });
});
