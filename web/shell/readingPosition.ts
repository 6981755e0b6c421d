// Saves reading positions without writing on every page turn (locally, and
// for the user's own cloud books also in the cloud database), and sends the
// reading-session analytics events.
import { useAtomValue, useStore } from "jotai";
import { useEffect, useRef } from "react";
import { trackEvent } from "../account/analytics";
import { lastPathSegment } from "../library/bookNames";
import { getLocalBooks, saveBookLocation, type LocalBookFile } from "../library/bookStore";
import { canSaveBookLocation, libraryCloud, type CloudBookRowLike } from "../library/cloud";
import { readingBuddySettingsAtom, wallpaperAtom } from "../settings/userSettings";
import { useScrolledReader } from "./device";
import { ttsStatusAtom } from "../read-aloud/atoms";
import type { BookSessionMetadata } from "./bookSession";

export interface PendingSave {
  bookId: string;
  location: string;
}

export interface LocationSaverOptions {
  save: (entry: PendingSave) => Promise<void>;
  delayMs?: number;
  maxWaitMs?: number;
  now?: () => number;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export interface LocationSaver {
  schedule(entry: PendingSave): void;
  flush(): Promise<void>;
}

/**
 * Saves a position 1 s after the reader stops moving and at most 2 s after
 * the first unsaved move; saves run one after another, in order, and a failed
 * one does not stop the next.
 */
export function createLocationSaver({
  save,
  delayMs = 1_000,
  maxWaitMs = 2_000,
  now = Date.now,
  setTimer = (run, ms) => setTimeout(run, ms),
  clearTimer = (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
}: LocationSaverOptions): LocationSaver {
  let pending: PendingSave | null = null;
  let oldestUnsavedAt = 0;
  let timer: unknown = null;
  let chain: Promise<void> = Promise.resolve();

  const cancelTimer = () => {
    if (timer !== null) clearTimer(timer);
    timer = null;
  };

  const flush = () => {
    cancelTimer();
    if (!pending) return chain;
    const entry = pending;
    pending = null;
    chain = chain.then(() => save(entry)).catch((error) => console.error("Failed to save location:", error));
    return chain;
  };

  const schedule = (entry: PendingSave) => {
    if (pending && pending.bookId !== entry.bookId) void flush();
    if (!pending) oldestUnsavedAt = now();
    pending = entry;
    cancelTimer();
    const wait = Math.max(0, Math.min(delayMs, oldestUnsavedAt + maxWaitMs - now()));
    timer = setTimer(() => {
      timer = null;
      void flush();
    }, wait);
  };

  return { schedule, flush };
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
export const isCloudBookId = (bookId: string) => UUID.test(bookId);

export interface PositionSaveContext {
  userId: string | undefined;
  online: boolean;
  /** The open book's content key, which its local copy shares. */
  contentKey: string | undefined;
}

export interface PositionStores {
  getLocalBooks(): Promise<Pick<LocalBookFile, "filename" | "path" | "contentKey">[]>;
  saveBookLocation(filename: string, location: string): Promise<void>;
  fetchCloudBook(bookId: string, userId: string): Promise<CloudBookRowLike | null>;
  updateCloudLocation(bookId: string, location: string): Promise<void>;
}

export const defaultPositionStores: PositionStores = {
  getLocalBooks,
  saveBookLocation,
  async fetchCloudBook(bookId, userId) {
    const db = libraryCloud().db;
    if (!db) return null;
    const { data } = await db.queryOnce({ books: { $: { where: { id: bookId, userId } } } });
    return ((data.books ?? [])[0] as CloudBookRowLike | undefined) ?? null;
  },
  async updateCloudLocation(bookId, location) {
    const db = libraryCloud().db;
    if (!db) return;
    await db.transact(db.tx.books[bookId].update({ location }, { upsert: false }));
  },
};

/**
 * Where a position goes. A cloud book's id is not a file name, so its local
 * copy is found by the content key they share (or by the name its cloud file
 * is stored under): positions read offline must land in the local store too.
 * The context is read when the save runs, so a sign-out in between prevents
 * the cloud write.
 */
export function createPositionSave(stores: PositionStores, context: () => PositionSaveContext) {
  return async ({ bookId, location }: PendingSave): Promise<void> => {
    const { userId, online, contentKey } = context();
    const cloudId = isCloudBookId(bookId);
    let row: CloudBookRowLike | null = null;
    if (cloudId && userId && online) row = await stores.fetchCloudBook(bookId, userId);

    const books = await stores.getLocalBooks();
    const storedName = typeof row?.storagePath === "string" ? lastPathSegment(row.storagePath) : undefined;
    const local =
      books.find((book) => book.path.includes(bookId) || book.filename === bookId) ??
      (cloudId
        ? books.find((book) => (contentKey && book.contentKey === contentKey) || (storedName && book.filename === storedName))
        : undefined);
    if (local) await stores.saveBookLocation(local.filename, location);

    if (row && userId && canSaveBookLocation(row, userId)) await stores.updateCloudLocation(bookId, location);
  };
}

export const READING_ACTIVITY_INTERVAL_MS = 60_000;

interface ReadingSession {
  bookId: string;
  startedAt: number;
  activityIntervals: number;
  readingStarted: boolean;
}

export interface ReadingPositionState {
  location: string | number | null | undefined;
  bookId: string | undefined;
  userId: string | undefined;
  online: boolean;
  readerVisible: boolean;
  bookMetadata: BookSessionMetadata | null;
}

const isPosition = (location: unknown): location is string => typeof location === "string" && location !== "";

/** The position saver and the reading-session analytics, driven by `AppContent`. */
export function useReadingPositionSaver(state: ReadingPositionState, stores: PositionStores = defaultPositionStores): void {
  const { location, bookId, userId, online, readerVisible, bookMetadata } = state;
  const context = useRef<PositionSaveContext>({ userId, online, contentKey: bookMetadata?.contentKey });
  context.current = { userId, online, contentKey: bookMetadata?.contentKey };
  const saverRef = useRef<LocationSaver | null>(null);
  saverRef.current ??= createLocationSaver({ save: createPositionSave(stores, () => context.current) });
  const saver = saverRef.current;

  useEffect(() => {
    if (!bookId || !isPosition(location)) void saver.flush();
    else saver.schedule({ bookId, location });
  }, [saver, location, userId, bookId, online]);

  useEffect(() => {
    const flush = () => void saver.flush();
    const onVisibility = () => document.visibilityState === "hidden" && flush();
    window.addEventListener("blur", flush);
    window.addEventListener("pagehide", flush);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("blur", flush);
      window.removeEventListener("pagehide", flush);
      document.removeEventListener("visibilitychange", onVisibility);
      flush();
    };
  }, [saver]);

  useReadingSessionAnalytics({ location, bookId, readerVisible, starterBook: bookMetadata?.starterBook === true });
}

function useReadingSessionAnalytics({
  location,
  bookId,
  readerVisible,
  starterBook,
}: {
  location: ReadingPositionState["location"];
  bookId: string | undefined;
  readerVisible: boolean;
  starterBook: boolean;
}) {
  const scrolled = useScrolledReader();
  const wallpaper = useAtomValue(wallpaperAtom);
  const readingBuddy = Boolean(useAtomValue(readingBuddySettingsAtom).showReadingBuddy);
  const session = useRef<ReadingSession | null>(null);
  const lastActivity = useRef(0);
  const starterMark = starterBook ? { starterBook: true } : undefined;

  const endSession = () => {
    const ended = session.current;
    session.current = null;
    if (!ended) return;
    trackEvent("reading_ended", {
      durationSeconds: Math.max(0, Math.round((Date.now() - ended.startedAt) / 1000)),
      activityIntervals: ended.activityIntervals,
      meaningfulReading: ended.activityIntervals > 0,
    });
  };
  const end = useRef(endSession);
  end.current = endSession;

  useEffect(() => {
    const reading = readerVisible ? bookId : undefined;
    if (!reading) {
      end.current();
      return;
    }
    if (session.current?.bookId === reading) return;
    end.current();
    session.current = { bookId: reading, startedAt: Date.now(), activityIntervals: 0, readingStarted: false };
    lastActivity.current = 0;
    trackEvent("book_opened", {
      ...starterMark,
      windowWidth: Math.floor(window.innerWidth / 100) * 100,
      readerFlow: scrolled ? "scrolled" : "paginated",
      readingBuddy,
      readerWallpaper: Boolean(wallpaper),
    });
    // The session follows the book and its environment; the starter mark object is rebuilt each render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bookId, readerVisible, scrolled, readingBuddy, starterBook, wallpaper]);

  useEffect(() => {
    if (!readerVisible || !bookId || !isPosition(location)) return;
    const now = Date.now();
    if (now - lastActivity.current < READING_ACTIVITY_INTERVAL_MS) return;
    lastActivity.current = now;
    const current = session.current;
    if (current?.bookId !== bookId) return;
    if (!current.readingStarted) {
      current.readingStarted = true;
      trackEvent("reading_started", starterMark);
    } else {
      current.activityIntervals += 1;
      trackEvent("reading_active", { elapsedMinutes: Math.max(1, Math.round((now - current.startedAt) / 60_000)) });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [location]);

  // Read-aloud starting to play, followed in the store rather than through a
  // render: the hook lives in the frame, which would otherwise render again,
  // with everything below it, on every status change of read-aloud.
  const store = useStore();
  const playedMark = useRef(starterMark);
  playedMark.current = starterMark;
  useEffect(() => {
    let previous = store.get(ttsStatusAtom);
    return store.sub(ttsStatusAtom, () => {
      const status = store.get(ttsStatusAtom);
      if (status === "playing" && previous !== "playing") trackEvent("read_aloud_played", playedMark.current);
      previous = status;
    });
  }, [store]);

  useEffect(() => {
    const onPageHide = () => end.current();
    window.addEventListener("pagehide", onPageHide);
    return () => {
      window.removeEventListener("pagehide", onPageHide);
      end.current();
    };
  }, []);
}
