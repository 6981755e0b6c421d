// Shared state of read-aloud that the player writes and the frame reads.
import { atom } from "jotai";
import { atomWithStorage } from "jotai/utils";
import { localStorageRecord } from "../settings/userSettings";

export type TtsPlayerStatus = "idle" | "buffering" | "playing" | "paused";

export const ttsStatusAtom = atom<TtsPlayerStatus>("idle");
/** Whether read-aloud runs (any status but idle); a component reading it renders again only when that changes. */
export const ttsActiveAtom = atom((get) => get(ttsStatusAtom) !== "idle");
/** Message of the last read-aloud failure. */
export const ttsErrorAtom = atom<string | null>(null);
/** An informational message, such as a speed lowered to what the device keeps up with. */
export const ttsNoticeAtom = atom<string | null>(null);
/** Where the sentence being read lies while the page shows something else. */
export const ttsReadingAwayAtom = atom<"before" | "after" | null>(null);
export const ttsCurrentSentenceIndexAtom = atom(0);
export const ttsTotalSentencesAtom = atom(0);
export const ttsBufferedCountAtom = atom(0);

/** The last sentence heard in a book, where reading resumes. */
export interface TtsResumeCheckpoint {
  sectionIndex: number;
  sentenceIndex: number;
  sentenceText: string;
}

/** Resume checkpoints by book id. */
export const ttsResumeCheckpointsAtom = atomWithStorage<Record<string, TtsResumeCheckpoint>>(
  "ttsResumeCheckpoints",
  {},
  localStorageRecord<Record<string, TtsResumeCheckpoint>>("read-aloud resume points"),
  { getOnInit: true },
);

/** Measured render seconds per audio second, by model id. */
export const ttsRenderSpeedAtom = atomWithStorage<Record<string, number>>(
  "ttsRenderSpeed",
  {},
  localStorageRecord<Record<string, number>>("read-aloud render speeds"),
  { getOnInit: true },
);

export { ttsPlaybackRateAtom } from "./settings";

export type TtsDownloadStatus = "downloading" | "extracting" | "ready" | "cancelled" | "error";

/** One voice-model download event of the back end. */
export interface TtsDownloadProgress {
  file: string;
  downloaded: number;
  total: number;
  percent: number;
  status: TtsDownloadStatus | (string & {});
}

/** The model-download dialog is open. */
export const isTtsDownloadingAtom = atom(false);
/** A model download is running. */
export const isTtsModelDownloadActiveAtom = atom(false);
/** The last download event. */
export const ttsDownloadProgressAtom = atom<TtsDownloadProgress | null>(null);
/** Start reading once the model is available. */
export const ttsPendingPlayAfterDownloadAtom = atom(false);
