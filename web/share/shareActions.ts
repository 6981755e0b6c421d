// Sharing, saving and copying what the share dialog makes: the share sheet
// when the web view has one, else the save dialog, else a download.
import { save as saveDialog, type DialogFilter } from "../platform/dialog";
import { writeFile } from "../platform/fs";
import { writeText } from "../platform/system";
import { isMobilePlatform } from "../shell/device";
import { buildReactionCaption } from "./cardText";
import { exportQuoteCardBlob, type CardRecord } from "./quoteCard";

export type ShareMethod = "web-share" | "save-dialog" | "download";
export type ShareResult = { ok: true; method: ShareMethod } | { ok: false; message: string };

export const SHARE_CANCELLED = "Share cancelled";
export const SAVE_CANCELLED = "Save cancelled";
export const QUOTE_CARD_FILE_NAME = "ovrel-quote.png";
const DOWNLOAD_URL_LIFETIME_MS = 60_000;

export function errorMessage(error: unknown): string | undefined {
  if (typeof error === "string") return error || undefined;
  if (error instanceof Error) return error.message || undefined;
  return undefined;
}

/** The caption on the clipboard: the clipboard plugin first, the web view's clipboard when that fails. */
export async function copyReactionCaption(record: Pick<CardRecord, "quote" | "title" | "author">): Promise<boolean> {
  const caption = buildReactionCaption(record);
  try {
    await writeText(caption);
    return true;
  } catch {
    try {
      await navigator.clipboard.writeText(caption);
      return true;
    } catch {
      return false;
    }
  }
}

/** Offers the file to the share sheet; null when there is none or it cannot take this file. */
export async function shareFile(file: File, title: string, text: string): Promise<ShareResult | null> {
  if (typeof navigator.share !== "function") return null;
  if (typeof navigator.canShare === "function" && !navigator.canShare({ files: [file] })) return null;
  try {
    await navigator.share({ files: [file], title, text });
    return { ok: true, method: "web-share" };
  } catch (error) {
    if (error instanceof DOMException && error.name === "AbortError") return { ok: false, message: SHARE_CANCELLED };
    console.warn("navigator.share failed, falling back to save", error);
    return null;
  }
}

function download(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
  }
}

/**
 * Saves through the save dialog. The path the user chose is the one file the
 * page may then write outside the app's folders; a failed write is an error.
 * When the dialog itself fails on the desktop, the browser's download takes over.
 */
export async function saveBlob(blob: Blob, defaultName: string, filter: DialogFilter, fallbackMessage: string): Promise<ShareResult> {
  let path: string | null;
  try {
    path = await saveDialog({ defaultPath: defaultName, filters: [filter] });
  } catch (error) {
    if (isMobilePlatform()) {
      console.error("Save dialog failed", error);
      return { ok: false, message: fallbackMessage };
    }
    console.warn("Save dialog failed, falling back to download", error);
    try {
      download(blob, defaultName);
      return { ok: true, method: "download" };
    } catch (downloadError) {
      return { ok: false, message: errorMessage(downloadError) ?? fallbackMessage };
    }
  }
  if (!path) return { ok: false, message: SAVE_CANCELLED };
  try {
    await writeFile(path, new Uint8Array(await blob.arrayBuffer()));
    return { ok: true, method: "save-dialog" };
  } catch (error) {
    console.error("Failed to write the saved file:", error);
    return { ok: false, message: errorMessage(error) ?? fallbackMessage };
  }
}

const IMAGE_FILTER: DialogFilter = { name: "Image", extensions: ["png"] };
const SAVE_CARD_FAILED = "Could not save quote card";

export function saveQuoteCardFromBlob(blob: Blob, name = QUOTE_CARD_FILE_NAME): Promise<ShareResult> {
  return saveBlob(blob, name, IMAGE_FILTER, SAVE_CARD_FAILED);
}

export async function shareQuoteCard(record: CardRecord): Promise<ShareResult> {
  let blob: Blob;
  try {
    blob = await exportQuoteCardBlob(record);
  } catch (error) {
    return { ok: false, message: errorMessage(error) ?? "Could not render quote card" };
  }
  const file = new File([blob], QUOTE_CARD_FILE_NAME, { type: "image/png" });
  const shared = await shareFile(file, record.title?.trim() || "Book Quote", buildReactionCaption(record));
  return shared ?? saveQuoteCardFromBlob(blob);
}

export async function saveQuoteCard(record: CardRecord): Promise<ShareResult> {
  try {
    return await saveQuoteCardFromBlob(await exportQuoteCardBlob(record));
  } catch (error) {
    return { ok: false, message: errorMessage(error) ?? SAVE_CARD_FAILED };
  }
}

/** The toast a finished share or save shows; null for a cancellation, which is silent. */
export function shareResultToast(result: ShareResult): { message: string; type: "success" | "error" } | null {
  if (result.ok) {
    const message = result.method === "web-share" ? "Shared" : result.method === "save-dialog" ? "Saved" : "Download started";
    return { message, type: "success" };
  }
  if (result.message === SHARE_CANCELLED || result.message === SAVE_CANCELLED) return null;
  return { message: result.message, type: "error" };
}
