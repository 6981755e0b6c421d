// The history file on this device ("reading-history-v1.json", key "history")
// and the book currently read or heard. Changes run one after another: each
// waits for the load, changes a copy, saves it and only then becomes the
// snapshot, so a failed save leaves the last good state in memory.
import { Store } from "../platform/store";
import {
  addTime,
  migrateHistory,
  receivePieces,
  type HistoryContext,
  type ListeningPiece,
  type ReadingHistoryFile,
  type TimeKind,
} from "./history";

export const HISTORY_STORE_FILE = "reading-history-v1.json";
export const HISTORY_KEY = "history";

/** What the store needs of the key-value store plugin. */
export interface HistoryBackingStore {
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

export type HistoryLoader = () => Promise<HistoryBackingStore>;

export interface HistoryStore {
  subscribe(listener: () => void): () => void;
  snapshot(): ReadingHistoryFile | undefined;
  load(): Promise<ReadingHistoryFile>;
  change(mutate: (file: ReadingHistoryFile) => void): Promise<void>;
  record(context: HistoryContext, from: number, to: number, kind: TimeKind): Promise<void>;
  receive(pieces: readonly ListeningPiece[]): Promise<void>;
  reportError(): void;
  failed(): boolean;
}

const copyOf = (file: ReadingHistoryFile): ReadingHistoryFile => JSON.parse(JSON.stringify(file)) as ReadingHistoryFile;

export function createHistoryStore(loader: HistoryLoader = () => Store.load(HISTORY_STORE_FILE, { autoSave: false })): HistoryStore {
  const listeners = new Set<() => void>();
  let current: ReadingHistoryFile | undefined;
  let backing: HistoryBackingStore | undefined;
  let pending: Promise<ReadingHistoryFile> | null = null;
  let failedFlag = false;
  let chain: Promise<unknown> = Promise.resolve();

  const notify = () => {
    for (const listener of [...listeners]) listener();
  };
  const fail = () => {
    failedFlag = true;
    notify();
  };

  async function open(): Promise<ReadingHistoryFile> {
    const store = await loader();
    const stored = await store.get<unknown>(HISTORY_KEY);
    const file = migrateHistory(stored);
    if (file !== stored) {
      await store.set(HISTORY_KEY, file);
      await store.save();
    }
    backing = store;
    current = file;
    return file;
  }

  function load(): Promise<ReadingHistoryFile> {
    if (current) return Promise.resolve(current);
    pending ??= open().catch((error: unknown) => {
      pending = null;
      fail();
      throw error;
    });
    return pending;
  }

  function change(mutate: (file: ReadingHistoryFile) => void): Promise<void> {
    const run = chain.then(async () => {
      try {
        const next = copyOf(await load());
        mutate(next);
        await backing!.set(HISTORY_KEY, next);
        await backing!.save();
        current = next;
        failedFlag = false;
        notify();
      } catch (error) {
        fail();
        throw error;
      }
    });
    chain = run.catch(() => {});
    return run;
  }

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    snapshot: () => current,
    load,
    change,
    record: (context, from, to, kind) => change((file) => addTime(file, context, from, to, kind)),
    receive: (pieces) => change((file) => receivePieces(file, pieces)),
    reportError: fail,
    failed: () => failedFlag,
  };
}

export const historyStore = createHistoryStore();

let historyContext: HistoryContext | null = null;

export function setHistoryContext(context: HistoryContext | null): void {
  historyContext = context;
}

export function getHistoryContext(): HistoryContext | null {
  return historyContext;
}

/** Records a stretch of listening for the given (by default the current) book; failures only raise the store's flag. */
export function recordListening(from: number, to: number, context: HistoryContext | null = historyContext): void {
  if (!context || !(to > from)) return;
  historyStore.record(context, from, to, "listening").catch(() => {});
}
