// What the library needs of the cloud account: the database client's few
// operations, the upload of an imported book, the catch-up pass and the
// analytics helpers. The account code plugs its real client in with
// `connectLibraryCloud`; until then (and whenever nobody is signed in) the
// library runs purely local. Tests plug in an in-memory stand-in.
import { useMemo } from "react";
import { importFileType, trackEvent as sendAnalyticsEvent } from "../account/analytics";

export { IMPORT_FILE_TYPES, importFileType } from "../account/analytics";

export interface CloudUser {
  id: string;
  email?: string | null;
  refresh_token?: string;
}

/** A `books` row as the live query hands it back (dates as stored: string or number). */
export interface CloudBookRow {
  id: string;
  userId?: string;
  key?: string;
  title?: string;
  author?: string;
  originalFilename?: string;
  storagePath?: unknown;
  coverImagePath?: string;
  location?: string;
  uploadedAt?: unknown;
  fileHash?: string;
  cover?: { id?: string; url?: string } | null;
}

export interface CloudFileRow {
  id?: string;
  path: string;
  url?: string;
}

/** The query objects the library sends (the client's query language). */
export type CloudQuery = Record<string, unknown>;

interface TxChunk {
  update(attributes: Record<string, unknown>, options?: { upsert?: boolean }): TxChunk;
  link(links: Record<string, string>): TxChunk;
  delete(): TxChunk;
}

/** The database client's operations that the library calls. */
export interface LibraryDb {
  useAuth(): { user: CloudUser | null | undefined; isLoading: boolean };
  useQuery(query: CloudQuery | null): { data?: Record<string, unknown[]> | null; isLoading: boolean };
  queryOnce(query: CloudQuery): Promise<{ data: Record<string, unknown[]> }>;
  transact(chunks: TxChunk | TxChunk[]): Promise<unknown>;
  tx: Record<string, Record<string, TxChunk>>;
  id(): string;
  storage: { delete(path: string): Promise<unknown> };
}

export interface UploadRequest {
  user: CloudUser;
  bookId: string;
  uniqueFilename: string;
  data: Uint8Array;
  metadata: { title?: string; author?: string };
  contentKey: string;
  cover: Blob | null;
  originalFilename: string;
  activityId?: string;
}

/**
 * The upload's outcome. `true`/`false` as the account code reports it, or the
 * id of the row that really holds the book when that differs from the one asked for.
 */
export type UploadResult = boolean | { synced: boolean; bookId?: string };

export interface LibraryCloud {
  db: LibraryDb | null;
  uploadToCloud(request: UploadRequest): Promise<UploadResult>;
  syncBooksToCloud(user: CloudUser): Promise<void>;
  trackEvent(event: string, data?: Record<string, unknown>): void;
  trackBookImportFailure(reason: string, source?: string, path?: string): void;
  setAnalyticsLibraryState(ownBooks: number): void;
}

/** The fields of a cloud book row that decide whether it may take a reading position. */
export interface CloudBookRowLike {
  userId?: string;
  storagePath?: unknown;
  [attribute: string]: unknown;
}

/** A cloud row takes a position only when it is the user's and holds a stored file. */
export function canSaveBookLocation(row: CloudBookRowLike | null | undefined, userId: string): boolean {
  return Boolean(row && row.userId === userId && typeof row.storagePath === "string" && row.storagePath.trim() !== "");
}

const localOnly: LibraryCloud = {
  db: null,
  uploadToCloud: async () => false,
  syncBooksToCloud: async () => {},
  trackEvent: sendAnalyticsEvent,
  trackBookImportFailure(reason, source, path) {
    const data: Record<string, unknown> = { reason };
    if (source !== undefined) data.source = source;
    if (reason === "unsupported_file" && path !== undefined) data.fileType = importFileType(path);
    sendAnalyticsEvent("book_import_failed", data);
  },
  setAnalyticsLibraryState: () => {},
};

let current: LibraryCloud = localOnly;

/** The cloud side in force. */
export function libraryCloud(): LibraryCloud {
  return current;
}

/** Plugs in the account's client and services (parts not given stay local-only). */
export function connectLibraryCloud(parts: Partial<LibraryCloud>): void {
  current = { ...localOnly, ...parts };
}

/** Back to local-only (tests). */
export function disconnectLibraryCloud(): void {
  current = localOnly;
}

/** The signed-in user and whether the stored sign-in is still being read. */
export function useCloudAuth(): { user: CloudUser | null; isLoading: boolean } {
  const db = current.db;
  // The client is fixed for the life of the page, so the hook order is too.
  const auth = db ? db.useAuth() : { user: null, isLoading: false };
  return { user: auth.user ?? null, isLoading: auth.isLoading };
}

/** The normalised upload outcome: whether the book is in the cloud and under which row id. */
export function uploadOutcome(result: UploadResult, askedId: string): { synced: boolean; bookId: string } {
  if (typeof result === "boolean") return { synced: result, bookId: askedId };
  return { synced: result.synced, bookId: result.bookId ?? askedId };
}

const NO_ROWS: CloudBookRow[] = [];

/** The query of the library's live list: every `books` row with its cover file. */
export const BOOKS_QUERY: CloudQuery = { books: { cover: {} } };

/**
 * The signed-in user's `books` rows, kept current by the client. Rows of other
 * users that the service may hand back are left out.
 */
export function useCloudBookRows(user: CloudUser | null): CloudBookRow[] {
  const db = current.db;
  const result = db ? db.useQuery(user ? BOOKS_QUERY : null) : null;
  const rows = result?.data?.books as CloudBookRow[] | undefined;
  const userId = user?.id;
  return useMemo(() => (userId && rows ? rows.filter((row) => row.userId === userId) : NO_ROWS), [rows, userId]);
}

/** The user's `books` row with this content key, asked of the database once. */
export async function findUserBookByKey(user: CloudUser, contentKey: string): Promise<CloudBookRow | null> {
  const db = current.db;
  if (!db) return null;
  const { data } = await db.queryOnce({
    books: { $: { where: { and: [{ key: contentKey }, { userId: user.id }] }, limit: 1 } },
  });
  const row = data.books?.[0] as CloudBookRow | undefined;
  return row && row.userId === user.id ? row : null;
}
