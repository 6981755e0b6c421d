// The library's live list and its actions: kept current from the books folder
// (on mount, on every change notice and shortly after the window regains
// focus) and from the signed-in user's cloud rows; opens, removes, and imports
// files dropped on the window.
import { useSetAtom } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { BookSessionMetadata } from "../shell/bookSession";
import { reportError } from "../shell/crashReporter";
import { useLoadingActivities } from "../shell/loadingActivities";
import { useToast } from "../shell/toasts";
import { onDragDropEvent } from "../platform/window";
import {
  getBookLocation,
  getLocalBooks,
  hasBookStoragePath,
  loadBookBytes,
  loadFromCache,
  removeFromCache,
  subscribeToLocalLibraryChanges,
  type LocalBookFile,
} from "./bookStore";
import { libraryCloud, useCloudAuth, useCloudBookRows, type CloudBookRow } from "./cloud";
import {
  cloudLibraryBook,
  countOwnBooks,
  downloadedCopyName,
  hasBooksAtom,
  isStarterBook,
  libraryBookCopies,
  loadLibraryBookBytes,
  localLibraryBook,
  mergeLibraryBooks,
  type LibraryBook,
} from "./libraryModel";
import { IMPORT_ACTIVITY, readEpubFromPath, useBookImport } from "./useBookImport";

export type OnBookOpen = (
  data: Uint8Array,
  bookId: string,
  location: string | undefined,
  metadata: BookSessionMetadata,
) => void | Promise<void>;

/** Wait after the last focus or visibility change before listing again. */
export const FOCUS_REFRESH_DELAY_MS = 700;

type DropSubscriber = (paths: string[]) => void;
const dropSubscribers = new Set<DropSubscriber>();
let dropListener: Promise<void> | null = null;

/** Calls `callback` with the paths of every drop on the window; resolves to the unsubscribe function. */
export async function subscribeToFileDrops(callback: DropSubscriber): Promise<() => void> {
  dropSubscribers.add(callback);
  dropListener ??= onDragDropEvent(({ payload }) => {
    if (payload?.type !== "drop" || !payload.paths?.length) return;
    for (const subscriber of [...dropSubscribers]) {
      try {
        subscriber(payload.paths);
      } catch {
        // One subscriber's failure is not the others' concern.
      }
    }
  }).then(
    () => {},
    (error) => console.error("Failed to initialize drag-drop listener", error),
  );
  await dropListener;
  return () => {
    dropSubscribers.delete(callback);
  };
}

/** Forgets the drop listener and its subscribers (tests: a fresh page). */
export function resetFileDrops(): void {
  dropSubscribers.clear();
  dropListener = null;
}

interface LocalEntry {
  file: LocalBookFile;
  location: string | null;
}

export function useLibraryBooks(onBookOpen: OnBookOpen) {
  const { addToast } = useToast();
  const { startActivity, finishActivity } = useLoadingActivities();
  const setHasBooks = useSetAtom(hasBooksAtom);
  const { user } = useCloudAuth();
  const cloudRows = useCloudBookRows(user);

  const [localEntries, setLocalEntries] = useState<LocalEntry[]>([]);
  const [localLoading, setLocalLoading] = useState(true);
  const [localLoaded, setLocalLoaded] = useState(false);
  const [loadingBookId, setLoadingBookId] = useState<string | null>(null);
  const [deletingBookId, setDeletingBookId] = useState<string | null>(null);
  const generation = useRef(0);
  const busy = useRef({ loading: null as string | null, deleting: null as string | null });
  const onBookOpenRef = useRef(onBookOpen);
  onBookOpenRef.current = onBookOpen;

  const { importEpubData } = useBookImport({
    onBookImported: (bookId, data, location, metadata) => onBookOpenRef.current(data, bookId, location, metadata),
  });

  const refresh = useCallback(async () => {
    const mine = ++generation.current;
    setLocalLoading(true);
    const files = await getLocalBooks();
    const entries = await Promise.all(
      files.map(async (file) => ({
        file,
        location: await getBookLocation(file.filename).catch((error) => {
          console.error("Failed to read book location:", error);
          return null;
        }),
      })),
    );
    if (mine !== generation.current) return;
    setLocalEntries(entries);
    setLocalLoading(false);
    setLocalLoaded(true);
  }, []);

  // One object URL per local cover, made again whenever the local list changes.
  const localBooks = useMemo(
    () =>
      localEntries.map(({ file, location }) =>
        localLibraryBook(file, location, file.cover ? URL.createObjectURL(file.cover) : null),
      ),
    [localEntries],
  );
  useEffect(
    () => () => {
      for (const book of localBooks) if (book.coverUrl) URL.revokeObjectURL(book.coverUrl);
    },
    [localBooks],
  );

  const cloudBooks = useMemo(
    () =>
      cloudRows
        .filter(hasBookStoragePath)
        .map((row) => cloudLibraryBook(row as CloudBookRow & { storagePath: string })),
    [cloudRows],
  );
  const books = useMemo(() => mergeLibraryBooks(cloudBooks, localBooks), [cloudBooks, localBooks]);

  useEffect(() => {
    setHasBooks(books.length > 0);
    if (localLoaded) libraryCloud().setAnalyticsLibraryState(countOwnBooks(books));
  }, [books, localLoaded, setHasBooks]);

  // Refresh on mount, on change notices, and 700 ms after focus or visibility.
  useEffect(() => {
    void refresh();
    const unsubscribe = subscribeToLocalLibraryChanges(() => void refresh());
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = () => {
      clearTimeout(timer);
      timer = setTimeout(() => void refresh(), FOCUS_REFRESH_DELAY_MS);
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") later();
    };
    window.addEventListener("focus", later);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      unsubscribe();
      clearTimeout(timer);
      window.removeEventListener("focus", later);
      document.removeEventListener("visibilitychange", onVisibility);
      generation.current++;
    };
  }, [refresh]);

  const openBook = useCallback(
    async (book: LibraryBook) => {
      if (busy.current.loading !== null) return;
      busy.current.loading = book.id;
      setLoadingBookId(book.id);
      try {
        const bytes = await loadLibraryBookBytes(book, loadFromCache, loadBookBytes);
        if (!bytes) {
          addToast("Failed to load book", "error");
          return;
        }
        const metadata: BookSessionMetadata = {
          title: book.title,
          author: book.author,
          coverUrl: book.coverUrl,
          contentKey: book.contentKey,
        };
        if (isStarterBook(book.contentKey)) metadata.starterBook = true;
        // The list's position may predate the last reading session: the store file has the latest.
        const localName = book.source === "local" ? book.filename : book.localFilename;
        const saved = localName ? await getBookLocation(localName).catch(() => null) : null;
        await onBookOpenRef.current(bytes, book.id, saved ?? book.location, metadata);
      } catch (error) {
        reportError(error);
        addToast("Failed to load book", "error");
      } finally {
        busy.current.loading = null;
        setLoadingBookId(null);
      }
    },
    [addToast],
  );

  const unmerged = useRef<LibraryBook[]>([]);
  unmerged.current = [...cloudBooks, ...localBooks];
  const userRef = useRef(user);
  userRef.current = user;

  const deleteBook = useCallback(
    async (book: LibraryBook) => {
      if (busy.current.deleting !== null) return;
      busy.current.deleting = book.id;
      setDeletingBookId(book.id);
      try {
        for (const copy of libraryBookCopies(book, unmerged.current)) {
          await removeFromCache(copy.filename);
          if (copy.source === "local") {
            setLocalEntries((entries) => entries.filter((entry) => entry.file.filename !== copy.filename));
            continue;
          }
          // A downloaded cloud book lives under its storage file's name.
          const downloaded = downloadedCopyName(copy);
          if (downloaded && downloaded !== copy.filename) await removeFromCache(downloaded);
          const db = libraryCloud().db;
          if (db && userRef.current) {
            if (copy.storagePath) await db.storage.delete(copy.storagePath);
            if (copy.coverImagePath) await db.storage.delete(copy.coverImagePath);
            await db.transact(db.tx.books[copy.id].delete());
          }
        }
        addToast("Book removed from your library", "success");
      } catch (error) {
        reportError(error);
        addToast("Failed to delete book", "error");
      } finally {
        busy.current.deleting = null;
        setDeletingBookId(null);
      }
    },
    [addToast],
  );

  // Files dropped on the window, one after another.
  const dropQueue = useRef(Promise.resolve());
  const handleDrop = useCallback(
    (paths: string[]) => {
      dropQueue.current = dropQueue.current.then(async () => {
        for (const path of paths) {
          if (!path.toLowerCase().endsWith(".epub")) {
            libraryCloud().trackBookImportFailure("unsupported_file", "drop", path);
            addToast("Only EPUB files can be imported", "error");
            continue;
          }
          const activityId = startActivity({ ...IMPORT_ACTIVITY });
          try {
            let data: Uint8Array;
            try {
              // A dropped file usually lies outside the app's folders, where
              // the back end reads it for us.
              data = await readEpubFromPath(path);
            } catch (error) {
              libraryCloud().trackBookImportFailure("read", "drop");
              throw error;
            }
            await importEpubData({ data, filePath: path, source: "drop", activityId });
            await refresh();
          } catch (error) {
            reportError(error);
            addToast("Failed to import book", "error");
          } finally {
            finishActivity(activityId);
          }
        }
      });
    },
    [addToast, finishActivity, importEpubData, refresh, startActivity],
  );
  const handleDropRef = useRef(handleDrop);
  handleDropRef.current = handleDrop;

  useEffect(() => {
    let unsubscribe: (() => void) | null = null;
    let disposed = false;
    void subscribeToFileDrops((paths) => handleDropRef.current(paths)).then((fn) => {
      if (disposed) fn();
      else unsubscribe = fn;
    });
    return () => {
      disposed = true;
      unsubscribe?.();
    };
  }, []);

  return {
    books,
    isLoading: localLoading && books.length === 0,
    loadingBookId,
    deletingBookId,
    openBook,
    deleteBook,
    refresh,
  };
}
