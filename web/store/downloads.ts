// Store downloads: one book at a time, in the order added. Each download asks
// the extension where the EPUB lives, streams it into `store-downloads` under
// a name of our own (never one the extension chose, so no extension can point
// the write anywhere else), imports the bytes into the library without opening
// them, and always deletes the downloaded file.
import { isBridgeAvailable } from "../platform";
import { exists, mkdir, readFile, remove } from "../platform/fs";
import { appLocalDataDir, join } from "../platform/path";
import { download, type DownloadProgress } from "../platform/upload";
import type { InstalledExtension } from "./extensions";
import { fetchDownloadDescription, type BookPreview } from "./protocol";

export const STORE_DOWNLOADS_FOLDER = "store-downloads";
export const STORE_DOWNLOAD_SCOPE = "store-download";

/** The extension id, ":" and the book id. */
export function getBookKey(extensionId: string, bookId: string): string {
  return `${extensionId}:${bookId}`;
}

/** Book keys queued or downloading, in any showing of the Store. */
export const activeStoreDownloadKeys = new Set<string>();

/** "0 B", "512 B", "1.5 KB", "3.0 MB", ... up to GB. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let unit = 0;
  while (unit < units.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
  const value = bytes / 1024 ** unit;
  return `${unit === 0 ? value.toFixed(0) : value.toFixed(1)} ${units[unit]}`;
}

/** Every character outside A-Z, a-z, 0-9, ".", "_" and "-" becomes "_". */
export function sanitizeDownloadFilename(name: string): string {
  return name.replace(/[^A-Za-z0-9._-]/g, "_");
}

/**
 * The name the library imports the book under: the extension's file name
 * (sanitised) when it is a plain file name, else the title. A name that is
 * empty, "." or "..", or holds a path separator is never used.
 */
export function storeImportName(filename: string, title: string): string {
  const plain = filename !== "" && filename !== "." && filename !== ".." && !/[\\/]/.test(filename);
  if (plain) return sanitizeDownloadFilename(filename);
  const fromTitle = sanitizeDownloadFilename(title.trim());
  return /[A-Za-z0-9]/.test(fromTitle) ? `${fromTitle}.epub` : "book.epub";
}

/** Detail line and percentage of a download in progress. */
export function describeProgress(title: string, progress: Partial<DownloadProgress>): { detail: string; progress?: number } {
  const sofar = progress.progressTotal ?? progress.progress ?? 0;
  const total = progress.total ?? 0;
  if (total > 0) {
    return {
      detail: `${title} · ${formatBytes(sofar)} / ${formatBytes(total)}`,
      progress: Math.min(100, Math.max(0, (sofar / total) * 100)),
    };
  }
  return { detail: `${title} · ${formatBytes(sofar)} downloaded` };
}

export interface LocalBookKey {
  filename: string;
  contentKey?: string;
}

export interface CloudBookKey {
  key?: string | null;
  originalFilename?: string | null;
  storagePath?: string | null;
}

export interface LibraryKnowledge {
  addedKeys: ReadonlySet<string>;
  localBooks: readonly LocalBookKey[];
  cloudBooks: readonly CloudBookKey[];
}

/** Equal to the hint, or ending with "_" + the hint (the library prefixes imported names). */
function matchesHint(filename: string | null | undefined, hint: string | undefined): boolean {
  return !!hint && !!filename && (filename === hint || filename.endsWith(`_${hint}`));
}

/** Whether the library already holds this preview (see the Store's button). */
export function isInLibrary(book: BookPreview, key: string, { addedKeys, localBooks, cloudBooks }: LibraryKnowledge): boolean {
  if (addedKeys.has(key)) return true;
  const { contentKey } = book;
  const hint = book.downloadHint?.filename;
  if (contentKey && localBooks.some((local) => local.contentKey === contentKey)) return true;
  if (localBooks.some((local) => matchesHint(local.filename, hint))) return true;
  return cloudBooks.some(
    (row) =>
      (!!contentKey && row.key === contentKey) ||
      (!!hint && row.originalFilename === hint) ||
      matchesHint(row.storagePath?.split("/").pop(), hint),
  );
}

/** The file operations of one download; the real ones by default. */
export interface DownloadFiles {
  /** A fresh path inside `store-downloads`, the folder created. */
  reserve(): Promise<string>;
  download(url: string, path: string, onProgress: (progress: DownloadProgress) => void): Promise<void>;
  read(path: string): Promise<Uint8Array>;
  remove(path: string): Promise<void>;
}

export const storeDownloadFiles: DownloadFiles = {
  async reserve() {
    const folder = await join(await appLocalDataDir(), STORE_DOWNLOADS_FOLDER);
    await mkdir(folder, { recursive: true });
    const path = await join(folder, `${crypto.randomUUID()}.epub`);
    if (await exists(path)) await remove(path);
    return path;
  },
  download: (url, path, onProgress) => download(url, path, onProgress),
  read: (path) => readFile(path),
  remove: async (path) => {
    if (await exists(path)) await remove(path);
  },
};

export interface ImportRequest {
  data: Uint8Array;
  filePath: string;
  source: "store";
  activityId?: string;
  openAfterImport: boolean;
}

export interface Activities {
  startActivity(fields: { title: string; detail?: string; progress?: number; scope?: string }): string;
  updateActivity(id: string, fields: { title?: string; detail?: string; progress?: number }): void;
  finishActivity(id: string): void;
}

export interface StoreDownloadDeps extends Activities {
  importEpubData(request: ImportRequest): Promise<unknown>;
  addToast(message: string, type?: "info" | "success" | "error"): void;
  /** Told whenever the queued or added keys change. */
  onChange(): void;
  files?: DownloadFiles;
  inShell?: () => boolean;
}

interface QueuedDownload {
  book: BookPreview;
  extension: InstalledExtension;
  key: string;
  activityId: string;
}

/** The download queue of one showing of the Store; it runs on after the Store is left. */
export class StoreDownloadQueue {
  private readonly queue: QueuedDownload[] = [];
  /** Keys this queue holds (queued or downloading). */
  readonly queuedKeys = new Set<string>();
  /** Keys added to the library in this visit. */
  readonly addedKeys = new Set<string>();
  private processing = false;

  constructor(private readonly deps: StoreDownloadDeps) {}

  /** "Add to Library"; `known` says what the library already holds. */
  add(book: BookPreview, extension: InstalledExtension, known: Omit<LibraryKnowledge, "addedKeys">): void {
    const { deps } = this;
    const key = getBookKey(extension.manifest.id, book.id);
    if (this.queuedKeys.has(key) || activeStoreDownloadKeys.has(key)) return;
    if (isInLibrary(book, key, { ...known, addedKeys: this.addedKeys })) {
      deps.addToast(`${book.title} is already in your library`, "info");
      return;
    }
    if (!(deps.inShell ?? isBridgeAvailable)()) {
      deps.addToast("Downloads are available in the Ovrel app shell", "info");
      return;
    }
    const activityId = deps.startActivity({ ...waiting(book), scope: STORE_DOWNLOAD_SCOPE });
    this.queuedKeys.add(key);
    activeStoreDownloadKeys.add(key);
    this.queue.push({ book, extension, key, activityId });
    this.relabel();
    deps.onChange();
    if (!this.processing) void this.process();
  }

  isQueued(key: string): boolean {
    return this.queuedKeys.has(key) || activeStoreDownloadKeys.has(key);
  }

  private relabel() {
    this.queue.forEach((entry, index) => {
      if (index === 0 && this.processing) return;
      this.deps.updateActivity(entry.activityId, waiting(entry.book));
    });
  }

  private async process() {
    this.processing = true;
    try {
      while (this.queue.length > 0) {
        this.relabel();
        const head = this.queue[0];
        try {
          await this.downloadOne(head);
        } finally {
          this.queue.shift();
          this.queuedKeys.delete(head.key);
          activeStoreDownloadKeys.delete(head.key);
          this.deps.finishActivity(head.activityId);
          this.relabel();
          this.deps.onChange();
        }
      }
    } finally {
      this.processing = false;
    }
  }

  private async downloadOne({ book, extension, key, activityId }: QueuedDownload) {
    const { deps } = this;
    const files = deps.files ?? storeDownloadFiles;
    const { title } = book;
    let path: string | null = null;
    try {
      deps.updateActivity(activityId, { title: "Resolving download", detail: title });
      const description = await fetchDownloadDescription(extension.manifestUrl, book.id);
      const epub = description.downloads.find((item) => item.format === "epub");
      if (!epub) throw new Error("Extension did not provide an EPUB download");

      deps.updateActivity(activityId, { title: "Downloading book", detail: title });
      path = await files.reserve();
      await files.download(epub.url, path, (progress) => {
        const { detail, progress: percent } = describeProgress(title, progress);
        deps.updateActivity(activityId, { detail, progress: percent });
      });
      const data = await files.read(path);

      deps.updateActivity(activityId, { title: "Adding to library", detail: title, progress: undefined });
      await deps.importEpubData({
        data,
        filePath: storeImportName(epub.filename, title),
        source: "store",
        activityId,
        openAfterImport: false,
      });
      this.addedKeys.add(key);
    } catch (error) {
      console.error("Failed to download extension book:", error);
      deps.addToast(`Failed to download ${title}`, "error");
    } finally {
      if (path) await files.remove(path).catch(() => {});
    }
  }
}

function waiting(book: BookPreview) {
  return { title: "Queued download", detail: `${book.title} waiting in queue` };
}
