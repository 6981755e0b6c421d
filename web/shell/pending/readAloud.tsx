// Stand-ins for the read-aloud group's pieces that the frame mounts or keeps
// current, until that group provides them. Names and signatures are its own;
// it replaces this module and the imports that point here.
import { atom } from "jotai";

export type TtsDownloadStatus = "downloading" | "extracting" | "ready" | "cancelled" | "error";

export interface TtsDownloadProgress {
  file: string;
  downloaded: number;
  total: number;
  percent: number;
  status: TtsDownloadStatus;
}

export const ttsDownloadProgressAtom = atom<TtsDownloadProgress | null>(null);
export const isTtsModelDownloadActiveAtom = atom(false);
export const isTtsDownloadingAtom = atom(false);
export const ttsPendingPlayAfterDownloadAtom = atom(false);

export function useReadAloudMetrics(): void {}

export function useKeepDownloadedTtsModel(): void {}

/** The mini player shown outside the reader while read-aloud runs. */
export function PersistentPlayer() {
  return null;
}
