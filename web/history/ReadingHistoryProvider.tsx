// The history the screens show, and its sync: the signed-in user's days from
// the cloud merged with this device's, and this device's changed days pushed
// to the cloud one by one. A push the cloud only queued (offline) ends the run;
// the days stay changed and go again on the next evaluation (within 15 s).
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { db } from "../account/db";
import { adoptSignedOutHistory, markSynced, mergeEntries, type ReadingHistoryEntry } from "./history";
import { historyStore } from "./historyStore";

export const HISTORY_REFRESH_MS = 15_000;

export interface ReadingHistoryValue {
  entries: ReadingHistoryEntry[];
  loading: boolean;
  error: boolean;
  needsMerge: boolean;
  chooseMerge: (choice: boolean) => void;
}

/**
 * Pushes the entries in order; stops when the push is no longer allowed (the
 * user changed) or the cloud did not confirm it. Each confirmed entry is marked synced.
 */
export async function syncReadingHistory(
  entries: readonly ReadingHistoryEntry[],
  push: (entry: ReadingHistoryEntry) => Promise<unknown>,
  markEntrySynced: (entry: ReadingHistoryEntry) => Promise<void>,
  stillAllowed: () => boolean,
): Promise<void> {
  for (const entry of entries) {
    if (!stillAllowed()) return;
    const result = await push(entry);
    if ((result as { status?: unknown } | null | undefined)?.status !== "synced") return;
    await markEntrySynced(entry);
  }
}

function pushEntry({ id, ...fields }: ReadingHistoryEntry): Promise<unknown> {
  return db.transact(db.tx.readingDays[id].update(fields));
}

export function useReadingHistoryController(): ReadingHistoryValue {
  const { user, isLoading: authLoading } = db.useAuth();
  const userId = user?.id ?? "";
  const cloud = db.useQuery(userId ? { readingDays: { $: { where: { userId } } } } : null);
  const cloudError = Boolean(cloud.error);

  const [tick, setTick] = useState(0);
  const [localLoading, setLocalLoading] = useState(true);
  const [loadError, setLoadError] = useState(false);
  const [syncError, setSyncError] = useState(false);
  const syncing = useRef(false);
  const currentUser = useRef(userId);
  currentUser.current = userId;

  useEffect(() => {
    let mounted = true;
    const bump = () => setTick((value) => value + 1);
    const unsubscribe = historyStore.subscribe(bump);
    historyStore.load().then(
      () => mounted && setLocalLoading(false),
      () => {
        if (!mounted) return;
        setLocalLoading(false);
        setLoadError(true);
      },
    );
    const timer = setInterval(bump, HISTORY_REFRESH_MS);
    return () => {
      mounted = false;
      unsubscribe();
      clearInterval(timer);
    };
  }, []);

  const file = historyStore.snapshot();
  const localEntries = useMemo(() => (file?.entries ?? []).filter((entry) => entry.userId === userId), [file, userId]);
  const cloudRows = cloud.data?.readingDays;
  const entries = useMemo(
    () => mergeEntries((cloudRows ?? []).filter((row) => row.userId === userId), localEntries),
    [cloudRows, localEntries, userId],
  );

  useEffect(() => {
    if (!userId || !file || cloud.isLoading || cloudError || syncing.current) return;
    const dirty = file.entries
      .filter((entry) => entry.userId === userId && file.dirty[entry.id] !== undefined)
      .map((entry) => ({ entry, count: file.dirty[entry.id] }));
    if (dirty.length === 0) return;
    const counts = new Map(dirty.map(({ entry, count }) => [entry.id, count]));
    const sameUser = () => currentUser.current === userId;
    syncing.current = true;
    syncReadingHistory(
      dirty.map(({ entry }) => entry),
      pushEntry,
      (entry) => historyStore.change((next) => markSynced(next, entry.id, counts.get(entry.id)!)),
      sameUser,
    )
      .then(
        () => sameUser() && setSyncError(false),
        () => sameUser() && setSyncError(true),
      )
      .finally(() => {
        syncing.current = false;
      });
  }, [userId, file, tick, cloud.isLoading, cloudError]);

  const chooseMerge = useCallback(
    (choice: boolean) => {
      if (!userId) return;
      historyStore
        .change((next) => {
          next.mergeChoices[userId] = choice;
          if (choice) adoptSignedOutHistory(next, userId);
        })
        .catch(() => setLoadError(true));
    },
    [userId],
  );

  const signedIn = userId !== "";
  const loading = authLoading || localLoading || (signedIn && cloud.isLoading && localEntries.length === 0);
  const error = loadError || historyStore.failed() || syncError || cloudError;
  const needsMerge =
    signedIn && Boolean(file?.entries.some((entry) => entry.userId === "")) && file?.mergeChoices[userId] === undefined;
  // One value per state, so the screens re-render only when the history changed.
  return useMemo(
    () => ({ entries, loading, error, needsMerge, chooseMerge }),
    [entries, loading, error, needsMerge, chooseMerge],
  );
}

const ReadingHistoryContext = createContext<ReadingHistoryValue | null>(null);

/** Wraps the whole interface, so that the history loads and syncs once for every screen. */
export function ReadingHistoryProvider({ children }: { children: ReactNode }) {
  const value = useReadingHistoryController();
  return <ReadingHistoryContext.Provider value={value}>{children}</ReadingHistoryContext.Provider>;
}

export function useReadingHistory(): ReadingHistoryValue {
  const value = useContext(ReadingHistoryContext);
  if (!value) throw new Error("Reading history provider missing");
  return value;
}
