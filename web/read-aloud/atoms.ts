// Shared state of read-aloud that the player writes and the frame reads.
import { atom } from "jotai";

export type TtsPlayerStatus = "idle" | "buffering" | "playing" | "paused";

export const ttsStatusAtom = atom<TtsPlayerStatus>("idle");
/** Message of the last read-aloud failure. */
export const ttsErrorAtom = atom<string | null>(null);
/** Speed of the downloadable voice, 1 … 2. */
export const ttsPlaybackRateAtom = atom(1);
