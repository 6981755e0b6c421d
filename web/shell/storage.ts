import { errorText } from "./commands";

export const PROBE_DB_NAME = "ovrel-storage-check";
export const PROBE_STORE = "probe";
export const PROBE_KEY = "lastCheck";
export const PROBE_TIMEOUT_MS = 5_000;
export const INSPECT_TIMEOUT_MS = 3_000;

const storageFailure = (step: "open" | "write", error: unknown) =>
  new Error(`IndexedDB ${step} failed: ${errorText(error)}`);

/**
 * Opens the probe database and writes the time into it. Never rejects: the
 * result is null when the storage works, otherwise an Error describing the
 * failure, within the time-out.
 */
export function checkWebviewStorage(
  factory: IDBFactory = indexedDB,
  timeoutMs = PROBE_TIMEOUT_MS,
): Promise<Error | null> {
  return new Promise((resolve) => {
    let settled = false;
    const settle = (result: Error | null) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(result);
    };
    const timer = setTimeout(() => settle(new Error(`IndexedDB did not answer within ${timeoutMs}ms`)), timeoutMs);

    let request: IDBOpenDBRequest;
    try {
      request = factory.open(PROBE_DB_NAME, 1);
    } catch (error) {
      settle(storageFailure("open", error));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(PROBE_STORE)) db.createObjectStore(PROBE_STORE);
    };
    request.onerror = () => settle(storageFailure("open", request.error));
    request.onsuccess = () => {
      const db = request.result;
      try {
        const tx = db.transaction(PROBE_STORE, "readwrite");
        tx.objectStore(PROBE_STORE).put(Date.now(), PROBE_KEY);
        tx.oncomplete = () => {
          db.close();
          settle(null);
        };
        const failed = () => {
          db.close();
          settle(storageFailure("write", tx.error));
        };
        tx.onerror = failed;
        tx.onabort = failed;
      } catch (error) {
        db.close();
        settle(storageFailure("write", error));
      }
    };
  });
}

function inspectDatabase(name: string, factory: IDBFactory, timeoutMs: number): Promise<string> {
  return new Promise((resolve) => {
    let settled = false;
    let db: IDBDatabase | null = null;
    let upgradeAborted = false;
    const finish = (line: string) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      db?.close();
      resolve(line);
    };
    const timer = setTimeout(() => finish(db ? "opened, read timed out" : "open timed out"), timeoutMs);

    let request: IDBOpenDBRequest;
    try {
      request = factory.open(name);
    } catch (error) {
      finish(`open threw ${errorText(error)}`);
      return;
    }
    request.onupgradeneeded = () => {
      // The database does not exist: abort so that none is created.
      upgradeAborted = true;
      request.transaction?.abort();
    };
    request.onerror = (event) => {
      event.preventDefault();
      finish(upgradeAborted ? "not found" : `open failed ${errorText(request.error)}`);
    };
    request.onblocked = () => finish("open blocked");
    request.onsuccess = () => {
      const database = request.result;
      if (settled) {
        database.close();
        return;
      }
      db = database;
      database.onversionchange = () => finish("closed for a version change");
      const stores = Array.from(database.objectStoreNames);
      if (stores.length === 0) {
        finish("opened, no stores");
        return;
      }
      try {
        const count = database.transaction(stores[0], "readonly").objectStore(stores[0]).count();
        count.onsuccess = () =>
          finish(`opened v${database.version} [${stores.join(",")}], ${stores[0]} has ${count.result}`);
        count.onerror = () => finish(`opened, read failed ${errorText(count.error)}`);
      } catch (error) {
        finish(`opened, read threw ${errorText(error)}`);
      }
    };
  });
}

/** One diagnostic line for the named databases ("name: result; ..."); never rejects. */
export async function inspectIndexedDb(
  names: string[],
  factory: IDBFactory = indexedDB,
  timeoutMs = INSPECT_TIMEOUT_MS,
): Promise<string> {
  const results = await Promise.all(names.map((name) => inspectDatabase(name, factory, timeoutMs)));
  return names.map((name, i) => `${name}: ${results[i]}`).join("; ");
}

export type Settled<T> = { status: "ok"; value: T } | { status: "error"; error: unknown } | { status: "timeout" };

/** Whichever comes first: the promise's value, its failure or the time-out. */
export function settleWithin<T>(promise: Promise<T>, ms: number): Promise<Settled<T>> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ status: "timeout" }), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve({ status: "ok", value });
      },
      (error: unknown) => {
        clearTimeout(timer);
        resolve({ status: "error", error });
      },
    );
  });
}
