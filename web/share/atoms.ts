// The share dialog's request: setting it opens the dialog, which clears it on close.
import { atom } from "jotai";

export interface ShareRequest {
  quote: string;
  title: string;
  author?: string;
  coverUrl: string | null;
  /** The passage's place in the book. */
  cfi?: string;
  /** The application theme is dark. */
  dark: boolean;
}

export const reactionClipSessionAtom = atom<ShareRequest | null>(null);
