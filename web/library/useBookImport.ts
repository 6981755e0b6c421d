// Importing an EPUB from outside (the file picker, a drop, the command line, a
// store download): read it, parse it, recognise a book the user already has
// and open that copy, or save it as a new book, upload it when a signed-in user
// is online, and open it.
import { useAtomValue } from "jotai";
import { useCallback, useMemo, useRef } from "react";
import { open as openFileDialog } from "../platform/dialog";
import { readFile } from "../platform/fs";
import type { BookSessionMetadata } from "../shell/bookSession";
import { invoke } from "../shell/commands";
import { isOnlineAtom } from "../shell/connectivity";
import { reportError } from "../shell/crashReporter";
import { useLoadingActivities } from "../shell/loadingActivities";
import { markStartup } from "../shell/startupMarks";
import { useToast } from "../shell/toasts";
import { getImportFilename, storageFileName, uniqueBookFilename } from "./bookNames";
import {
  cacheBook,
  freeBookFilename,
  getBookLocation,
  getLocalBooks,
  loadFromCache,
  loadFromCacheOr,
  notifyLocalLibraryChanged,
  preloadBookLocations,
  saveBookLocation,
  type LocalBookFile,
} from "./bookStore";
import {
  findUserBookByKey,
  libraryCloud,
  uploadOutcome,
  useCloudAuth,
  useCloudBookRows,
  type CloudBookRow,
  type CloudUser,
} from "./cloud";
import { UNKNOWN_AUTHOR, UNTITLED_BOOK } from "./libraryModel";
import { preloadEpubParser, type BookMetadata } from "./metadata";
import { shareEpub } from "./sharedEpub";
import { starterBookSettled } from "./starterBook";

export type ImportSource = "picker" | "drop" | "system" | "store";

export type OnBookImported = (
  bookId: string,
  data: Uint8Array,
  location: string | undefined,
  metadata: BookSessionMetadata,
) => void | Promise<void>;

export const IMPORT_ACTIVITY = { title: "Importing book", detail: "Reading EPUB", scope: "book-import" } as const;

/** The file's bytes: through the file-system plugin, else (outside the app's folders) through the back end. */
export async function readEpubFromPath(path: string): Promise<Uint8Array> {
  try {
    return await readFile(path);
  } catch (error) {
    console.warn("File-system plugin could not read the EPUB; the back end will read it:", error);
    return new Uint8Array(await invoke<ArrayBuffer>("read_epub_file", { path }));
  }
}

/** True for a path the importer accepts: an ".epub" ending in any case, or a content:// or file:// URI. */
export function isImportablePath(path: string): boolean {
  return path.toLowerCase().endsWith(".epub") || /^(content|file):\/\//i.test(path);
}

export interface ImportBookRequest {
  user: CloudUser | null;
  filePath: string;
  epubData: Uint8Array;
  metadata: BookMetadata;
  contentKey: string;
  cover: Blob | null;
  onBookImported?: (bookId: string) => void | Promise<void>;
  activityId?: string;
}

/** Saving a new book in the books folder and, for a signed-in user online, in the cloud. */
export function useBookUpload() {
  const { addToast } = useToast();
  const { updateActivity } = useLoadingActivities();
  const isOnline = useAtomValue(isOnlineAtom);
  const onlineRef = useRef(isOnline);
  onlineRef.current = isOnline;

  const uploadToCloud = useCallback((...args: Parameters<ReturnType<typeof libraryCloud>["uploadToCloud"]>) => {
    return libraryCloud().uploadToCloud(...args);
  }, []);

  const importBook = useCallback(
    async ({ user, filePath, epubData, metadata, contentKey, cover, onBookImported, activityId }: ImportBookRequest) => {
      let stage = "cache";
      try {
        const cloud = libraryCloud();
        const importFilename = getImportFilename(filePath, metadata.title);
        // Two books of one name imported within a second must not share a file.
        const uniqueFilename = await freeBookFilename(uniqueBookFilename(importFilename));
        const cloudId = cloud.db ? cloud.db.id() : crypto.randomUUID();
        if (activityId) updateActivity(activityId, { title: "Importing book", detail: "Saving book" });
        await cacheBook({
          filename: uniqueFilename,
          data: epubData,
          bookInfo: { title: metadata.title, author: metadata.author, cover, contentKey },
        });
        stage = "location";
        await saveBookLocation(uniqueFilename, "0");
        notifyLocalLibraryChanged();
        const online = onlineRef.current;
        cloud.trackEvent("book_imported", { signedIn: Boolean(user), online });
        const localOnly = { bookId: uniqueFilename, filename: uniqueFilename, synced: false };
        if (!user || !online) {
          if (!user) addToast("Book saved locally", "success");
          else addToast("Book saved locally. Will sync to cloud when online.", "info");
          await onBookImported?.(uniqueFilename);
          return localOnly;
        }
        addToast("Book saved locally. Syncing to cloud.", "success");
        const upload = cloud
          .uploadToCloud({
            user,
            bookId: cloudId,
            uniqueFilename,
            data: epubData,
            metadata,
            contentKey,
            cover,
            originalFilename: importFilename,
            ...(onBookImported && activityId ? { activityId } : {}),
          })
          .catch((error: unknown) => {
            console.error("Failed to upload book:", error);
            return false;
          });
        if (!onBookImported) {
          void upload;
          return { bookId: cloudId, filename: uniqueFilename, synced: false };
        }
        const outcome = uploadOutcome(await upload, cloudId);
        const bookId = outcome.synced ? outcome.bookId : uniqueFilename;
        await onBookImported(bookId);
        return { bookId, filename: uniqueFilename, synced: outcome.synced };
      } catch (error) {
        libraryCloud().trackBookImportFailure(stage);
        reportError(error);
        addToast("Failed to import book", "error");
        throw error;
      }
    },
    [addToast, updateActivity],
  );

  return useMemo(() => ({ importBook, uploadToCloud }), [importBook, uploadToCloud]);
}

export interface ImportEpubRequest {
  data: Uint8Array;
  filePath: string;
  source: ImportSource;
  activityId?: string;
  openAfterImport?: boolean;
}

export interface UseBookImportOptions {
  onBookImported?: OnBookImported;
  onFileSelected?: (path: string) => void;
}

function sessionMetadata(contentKey: string, title: string, author: string | undefined): BookSessionMetadata {
  return { contentKey, title, author: author || UNKNOWN_AUTHOR, coverUrl: null };
}

export function useBookImport({ onBookImported, onFileSelected }: UseBookImportOptions = {}) {
  const { addToast } = useToast();
  const { startActivity, updateActivity, finishActivity } = useLoadingActivities();
  const { importBook } = useBookUpload();
  const { user, isLoading: authLoading } = useCloudAuth();
  const cloudRows = useCloudBookRows(user);

  // Imports run to their end after the caller unmounts, with what was current.
  const latest = useRef({ onBookImported, onFileSelected, user, cloudRows });
  latest.current = { onBookImported, onFileSelected, user, cloudRows };

  const openExistingCloudCopy = useCallback(
    async (row: CloudBookRow, data: Uint8Array, openAfterImport: boolean) => {
      const filename = storageFileName(row.storagePath as string);
      let bytes = await loadFromCache(filename);
      if (!bytes) {
        await cacheBook({ filename, data });
        bytes = data;
      }
      const name = row.title || filename;
      if (openAfterImport) {
        await latest.current.onBookImported?.(
          row.id,
          bytes,
          row.location || undefined,
          sessionMetadata(row.key ?? "", name, row.author),
        );
        addToast(`Opened existing copy of ${name}`, "info");
      } else {
        addToast(`${name} is already in your library`, "info");
      }
    },
    [addToast],
  );

  const openExistingLocalCopy = useCallback(
    async (book: LocalBookFile, data: Uint8Array, digest: string, openAfterImport: boolean) => {
      const [bytes, location] = await Promise.all([
        loadFromCacheOr(book.filename, data, digest),
        getBookLocation(book.filename),
      ]);
      if (!bytes) throw new Error("Missing cached EPUB for existing local book");
      markStartup("import-copy-loaded");
      const name = book.title || book.filename;
      if (openAfterImport) {
        await latest.current.onBookImported?.(
          book.filename,
          bytes,
          location ?? undefined,
          sessionMetadata(book.contentKey ?? "", name, book.author),
        );
        addToast(`Opened existing copy of ${name}`, "info");
      } else {
        addToast(`${name} is already in your library`, "info");
      }
    },
    [addToast],
  );

  const importEpubData = useCallback(
    async ({ data, filePath, source, activityId, openAfterImport = true }: ImportEpubRequest) => {
      const cloud = libraryCloud();
      const detail = (text: string) => activityId && updateActivity(activityId, { title: "Importing book", detail: text });
      detail("Processing book metadata");
      // The library is listed while the book is parsed (the listing only waits on the back end),
      // after a starter book being stored, so the starter EPUB opened at first launch is stored once.
      const localBooks = starterBookSettled().then(() => getLocalBooks());
      // A parse that fails leaves the listing unread.
      localBooks.catch(() => {});
      // A book the library holds reopens at its saved position.
      preloadBookLocations();
      // One parse serves the import, a listing that meets the same bytes and the reader that opens them.
      const sharing = shareEpub(data);
      try {
        let parsed;
        try {
          parsed = await (await sharing).description;
        } catch (error) {
          cloud.trackBookImportFailure("parse", source);
          throw error;
        }
        markStartup("import-metadata-parsed");
        const { metadata, contentKey, cover } = parsed;

        detail("Checking library");
        const { user, cloudRows } = latest.current;
        const cloudCopy =
          cloudRows.find((row) => row.key === contentKey) ?? (user ? await findUserBookByKey(user, contentKey) : null);
        if (cloudCopy && typeof cloudCopy.storagePath === "string" && cloudCopy.storagePath.trim()) {
          await openExistingCloudCopy(cloudCopy, data, openAfterImport);
          return { imported: false, bookId: cloudCopy.id };
        }
        const localCopy = (await localBooks).find((book) => book.contentKey === contentKey);
        markStartup("import-library-checked");
        if (localCopy) {
          await openExistingLocalCopy(localCopy, data, (await sharing).digest, openAfterImport);
          return { imported: false, bookId: localCopy.filename };
        }

        const title = metadata.title || UNTITLED_BOOK;
        const result = await importBook({
          user,
          filePath,
          epubData: data,
          metadata,
          contentKey,
          cover,
          activityId,
          onBookImported: openAfterImport
            ? (bookId) => latest.current.onBookImported?.(bookId, data, undefined, sessionMetadata(contentKey, title, metadata.author))
            : undefined,
        });
        return { imported: true, bookId: result.bookId };
      } finally {
        // A reader that opened these bytes holds its own share.
        void sharing.then((shared) => shared.release(), () => {});
      }
    },
    [importBook, openExistingCloudCopy, openExistingLocalCopy, updateActivity],
  );

  const importFilePath = useCallback(
    async (path: string, source: ImportSource) => {
      if (!isImportablePath(path)) {
        libraryCloud().trackBookImportFailure("unsupported_file", source, path);
        addToast("Please select an EPUB file", "info");
        return;
      }
      latest.current.onFileSelected?.(path);
      preloadEpubParser();
      const activityId = startActivity({ ...IMPORT_ACTIVITY });
      try {
        let data: Uint8Array;
        try {
          data = await readEpubFromPath(path);
        } catch (error) {
          libraryCloud().trackBookImportFailure("read", source);
          throw error;
        }
        markStartup("import-file-read");
        return await importEpubData({ data, filePath: path, source, activityId });
      } finally {
        finishActivity(activityId);
      }
    },
    [addToast, finishActivity, importEpubData, startActivity],
  );

  const handleFileSelect = useCallback(async () => {
    try {
      const picked = await openFileDialog({ filters: [{ name: "EPUB", extensions: ["epub"] }], pickerMode: "document" });
      if (!picked) return;
      for (const path of Array.isArray(picked) ? picked : [picked]) await importFilePath(path, "picker");
    } catch (error) {
      console.error("Error selecting EPUB:", error);
      addToast("Failed to select EPUB file", "error");
    }
  }, [addToast, importFilePath]);

  return useMemo(
    () => ({ handleFileSelect, importFilePath, importEpubData, isExternalOpenReady: !authLoading }),
    [handleFileSelect, importFilePath, importEpubData, authLoading],
  );
}
