// Cloud copies of the user's books: the upload right after an import
// (`uploadToCloud`) and the catch-up pass over the books folder
// (`syncBooksToCloud`). Each cloud book is one `books` row pointing at the
// EPUB (and its cover) in the database's file storage under
// "<user id>/books/<row id>/"; the EPUB keeps its local file name, which is
// what lets the library fold the row and the local file into one entry.
import { db, type CloudRow } from "../account/db";
import { canSaveBookLocation } from "./cloud";

export { canSaveBookLocation } from "./cloud";
import { invoke } from "../shell/commands";
import { reportError } from "../shell/crashReporter";
import { toExactArrayBuffer } from "../shell/device";
import type { ToastType } from "../shell/toasts";

export const SYNC_COOLDOWN = 60_000;
const EPUB_CONTENT_TYPE = "application/epub+zip";
const FILE_HASH_BYTES = 100;

export interface CloudBookOwner {
  id: string;
}

export interface BookInfo {
  title?: string;
  author?: string;
}

/** What the catch-up pass needs of the local book store and the metadata parser. */
export interface LocalBookSource {
  getLocalBooks(): Promise<{ filename: string; contentKey?: string }[]>;
  loadFromCache(filename: string): Promise<Uint8Array | null>;
  getBookLocation(filename: string): Promise<string | null>;
  parseEpubMetadata(data: Uint8Array): Promise<{
    metadata: BookInfo;
    contentKey: string;
    cover: Blob | null;
    coverUrl?: string | null;
  }>;
  isStarterBook(contentKey: string | undefined): boolean;
}

export interface UploadRequest {
  user: CloudBookOwner;
  /** The id for a new row. */
  bookId: string;
  uniqueFilename: string;
  data: Uint8Array;
  metadata: BookInfo;
  contentKey: string;
  cover: Blob | null;
  originalFilename: string;
  activityId?: string;
}

/** The id of the row that holds the book, when it is in the cloud. */
export type UploadResult = { synced: true; bookId: string } | { synced: false };

export interface UploadFeedback {
  addToast(message: string, type: ToastType): void;
  updateActivity(id: string, fields: { title: string; detail: string }): void;
}

const IN_FLIGHT = new Set<string>();
let syncRunning = false;
let lastSyncTime: number | null = null;

/** The title a row gets: the book's own, else the file name it was imported from (a row needs one). */
export function cloudRowTitle(title: string | undefined, originalFilename: string): string {
  return title?.trim() || originalFilename;
}

/** Lower-case hex SHA-256 of the first 100 bytes, from the back end. */
function calculateFileHash(data: Uint8Array): Promise<string> {
  return invoke<string>("calculate_file_hash", { data: Array.from(data.subarray(0, FILE_HASH_BYTES)) });
}

async function findOwnCloudBook(userId: string, contentKey: string): Promise<CloudRow | undefined> {
  const { data } = await db.queryOnce({ books: { $: { where: { userId, key: contentKey }, limit: 1 } } });
  return data.books?.[0];
}

interface CloudBookWrite {
  user: CloudBookOwner;
  rowId: string;
  filename: string;
  data: Uint8Array;
  cover: Blob | null;
  epubContentType?: string;
  row: Record<string, unknown>;
}

/**
 * Stores the EPUB (exactly its bytes) and the cover, then at once writes the
 * row with its links in one transaction. When the row cannot be written the
 * stored files are deleted again, so failed uploads leave nothing behind.
 */
async function writeCloudBook({ user, rowId, filename, data, cover, epubContentType, row }: CloudBookWrite) {
  const folder = `${user.id}/books/${rowId}`;
  const storagePath = `${folder}/${filename}`;
  const coverPath = `${folder}/cover.jpg`;
  const stored: string[] = [];
  try {
    const epub = new File([toExactArrayBuffer(data)], filename, epubContentType ? { type: epubContentType } : {});
    await db.storage.uploadFile(storagePath, epub, epubContentType ? { contentType: epubContentType } : undefined);
    stored.push(storagePath);
    let coverFileId: string | undefined;
    if (cover) {
      const coverFile = new File([cover], "cover.jpg", { type: "image/jpeg" });
      coverFileId = (await db.storage.uploadFile(coverPath, coverFile, { contentType: "image/jpeg" })).data.id;
      stored.push(coverPath);
    }
    let chunk = db.tx.books[rowId]
      .update({ ...row, userId: user.id, storagePath, ...(coverFileId ? { coverImagePath: coverPath } : {}) })
      .link({ owner: user.id });
    if (coverFileId) chunk = chunk.link({ cover: coverFileId });
    await db.transact(chunk);
  } catch (error) {
    await Promise.allSettled(stored.map((path) => db.storage.delete(path)));
    throw error;
  }
}

/**
 * Uploads an imported book unless the user's cloud already has it. Reports
 * the id of the row that holds the book (the existing row's when there is
 * one), or that it is not in the cloud. Never rejects.
 */
export async function uploadToCloud(request: UploadRequest, feedback: UploadFeedback): Promise<UploadResult> {
  const { user, bookId, uniqueFilename, data, metadata, contentKey, cover, originalFilename, activityId } = request;
  const flightKey = `${user.id}:${contentKey}`;
  if (IN_FLIGHT.has(flightKey)) return { synced: false };
  IN_FLIGHT.add(flightKey);
  try {
    const fileHash = await calculateFileHash(data);
    const existing = await findOwnCloudBook(user.id, contentKey);
    if (existing && canSaveBookLocation(existing, user.id)) {
      feedback.addToast("Book already synced to cloud", "info");
      return { synced: true, bookId: existing.id };
    }
    if (activityId) feedback.updateActivity(activityId, { title: "Importing book", detail: "Syncing to cloud" });
    const title = cloudRowTitle(metadata.title, originalFilename);
    await writeCloudBook({
      user,
      rowId: bookId,
      filename: uniqueFilename,
      data,
      cover,
      epubContentType: EPUB_CONTENT_TYPE,
      row: { key: contentKey, title, author: metadata.author, originalFilename, fileHash, uploadedAt: new Date().toISOString() },
    });
    feedback.addToast(`Book synced to cloud: ${title}`, "success");
    return { synced: true, bookId };
  } catch (error) {
    reportError(error);
    feedback.addToast("Failed to sync book to cloud. Saved locally.", "error");
    console.error("Failed to upload book:", error);
    return { synced: false };
  } finally {
    IN_FLIGHT.delete(flightKey);
  }
}

async function syncLocalBook(user: CloudBookOwner, book: { filename: string; contentKey?: string }, source: LocalBookSource) {
  const location = await source.getBookLocation(book.filename);
  if (source.isStarterBook(book.contentKey) && location === null) return;
  const data = await source.loadFromCache(book.filename);
  if (!data) return;
  const parsed = await source.parseEpubMetadata(data);
  if (parsed.coverUrl) URL.revokeObjectURL(parsed.coverUrl);
  if (await findOwnCloudBook(user.id, parsed.contentKey)) return;
  const rowId = db.id();
  const fileHash = await calculateFileHash(data);
  await writeCloudBook({
    user,
    rowId,
    filename: book.filename,
    data,
    cover: parsed.cover,
    row: {
      key: parsed.contentKey,
      title: cloudRowTitle(parsed.metadata.title, book.filename),
      author: parsed.metadata.author,
      originalFilename: book.filename,
      fileHash,
      uploadedAt: new Date().toISOString(),
      ...(location !== null ? { location } : {}),
    },
  });
}

/**
 * The catch-up pass: uploads every local book the user's cloud lacks. At most
 * one pass runs at a time, and a pass starts at most once a minute. A book
 * that fails is logged and the pass goes on; nothing is shown.
 */
export async function syncBooksToCloud(user: CloudBookOwner, source: LocalBookSource): Promise<void> {
  const now = Date.now();
  if (syncRunning || (lastSyncTime !== null && now - lastSyncTime < SYNC_COOLDOWN)) return;
  syncRunning = true;
  lastSyncTime = now;
  try {
    for (const book of await source.getLocalBooks()) {
      try {
        await syncLocalBook(user, book, source);
      } catch (error) {
        console.error("Failed to sync book:", error);
      }
    }
  } finally {
    syncRunning = false;
  }
}
