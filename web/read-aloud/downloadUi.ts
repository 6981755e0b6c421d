// The labels, flags and buttons of a voice-model download, derived from the
// check state, the last download event and the shared active flag.
import type { TtsDownloadProgress } from "./atoms";

export type TtsModelDownloadStatus = "idle" | "checking" | "missing" | "starting" | "ready" | "error";

export interface ModelDownloadUi {
  title: string | null;
  description: string | null;
  isBusy: boolean;
  isReady: boolean;
  showProgress: boolean;
  canStop: boolean;
  canStart: boolean;
  startLabel: "Download" | "Retry";
}

const PROGRESS_LABELS: Record<string, string> = {
  downloading: "Downloading",
  extracting: "Extracting",
  ready: "Ready",
  cancelled: "Cancelled",
  error: "Error",
};

export function getProgressLabel(progress: TtsDownloadProgress | null | undefined): string | null {
  if (!progress) return null;
  return PROGRESS_LABELS[progress.status] ?? progress.status;
}

const STATUS_TITLES: Partial<Record<TtsModelDownloadStatus, string>> = {
  checking: "Checking model",
  missing: "Not downloaded",
  starting: "Starting download",
  ready: "Ready",
  error: "Download failed",
};

export function getModelDownloadUi({
  status,
  progress,
  error,
  isActive,
}: {
  status: TtsModelDownloadStatus;
  progress: TtsDownloadProgress | null;
  error: string | null;
  isActive: boolean;
}): ModelDownloadUi {
  const label = getProgressLabel(progress);
  const progressStatus = progress?.status;
  const showProgress = progressStatus === "downloading" || progressStatus === "extracting";
  const isBusy = isActive || status === "checking" || status === "starting";
  let title = STATUS_TITLES[status] ?? label;
  let description = status === "ready" ? null : error;
  if (isActive && label) title = label;
  if (progressStatus === "cancelled") description = "Download cancelled.";
  return {
    title,
    description,
    isBusy,
    isReady: status === "ready" && !isActive,
    showProgress,
    canStop: isActive && showProgress,
    canStart:
      !isBusy && (status === "missing" || status === "error" || progressStatus === "cancelled" || progressStatus === "error"),
    startLabel: status === "missing" ? "Download" : "Retry",
  };
}

/** "12.3 MB" of a byte count. */
export function formatMegabytes(bytes: number): string {
  return `${((Number.isFinite(bytes) ? bytes : 0) / 1_048_576).toFixed(1)} MB`;
}

/** The percent rounded to a whole number, with "%". */
export function formatPercent(percent: number): string {
  return `${Math.round(Number.isFinite(percent) ? percent : 0)}%`;
}

/** A rejection of the download that means the user stopped it. */
export function isCancellation(error: unknown): boolean {
  return String(error).includes("cancelled");
}

export const OFFLINE_DOWNLOAD_FAILURE = "Voice download failed: downloading a voice needs an internet connection.";

/** The error toast's text for a download that failed (not one the user stopped). */
export function downloadFailureToast(error: unknown, online: boolean): string {
  return online ? `Voice download failed: ${String(error)}` : OFFLINE_DOWNLOAD_FAILURE;
}

export const READY_PROGRESS: TtsDownloadProgress = { file: "Ready", downloaded: 0, total: 0, percent: 100, status: "ready" };
