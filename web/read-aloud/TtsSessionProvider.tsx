// The read-aloud session that the frame and the reader use: the player's
// controls and status, and the book hand-over.
import { useAtomValue } from "jotai";
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import type { BookSessionMetadata } from "../shell/bookSession";
import { ttsStatusAtom } from "./atoms";
import { useTts } from "./useTts";

/** "idle" when nothing plays; otherwise the read-aloud player's state. */
export type TtsStatus = "idle" | "buffering" | "playing" | "paused" | (string & {});

/** Listening time of the running read-aloud, passed through to the reading metrics. */
export type ListeningTotals = Record<string, number>;

/** The session without its status: what the frame's large components use, so that a status change does not render them again. */
export interface TtsSessionControls {
  playPause: () => void;
  returnToReading: () => Promise<void>;
  stop: (reason?: string) => Promise<void>;
  getListeningTotals: () => ListeningTotals;
  currentBook: BookSessionMetadata | null;
  hasOpenBook: boolean;
  openReader: () => void;
  setBookSession: (metadata: BookSessionMetadata | null, hasOpenBook: boolean, openReader: () => void) => void;
}

export interface TtsSession extends TtsSessionControls {
  status: TtsStatus;
}

const TtsSessionContext = createContext<TtsSessionControls | null>(null);

export function TtsSessionProvider({ children }: { children: ReactNode }) {
  const [currentBook, setCurrentBook] = useState<BookSessionMetadata | null>(null);
  const [hasOpenBook, setHasOpenBook] = useState(false);
  const openReaderRef = useRef<() => void>(() => {});
  const { play, stop, getListeningTotals, returnToReading } = useTts();

  const setBookSession = useCallback(
    (metadata: BookSessionMetadata | null, open: boolean, openReader: () => void) => {
      setCurrentBook(open ? metadata : null);
      setHasOpenBook(open);
      openReaderRef.current = open ? openReader : () => {};
    },
    [],
  );

  const session = useMemo<TtsSessionControls>(
    () => ({
      playPause: play,
      returnToReading,
      stop: (reason?: string) => stop({ reason }),
      getListeningTotals,
      currentBook,
      hasOpenBook,
      openReader: () => openReaderRef.current(),
      setBookSession,
    }),
    [play, stop, getListeningTotals, returnToReading, currentBook, hasOpenBook, setBookSession],
  );

  return <TtsSessionContext.Provider value={session}>{children}</TtsSessionContext.Provider>;
}

export function useTtsSessionControls(): TtsSessionControls {
  const session = useContext(TtsSessionContext);
  if (!session) throw new Error("useTtsSession must be used inside TtsSessionProvider");
  return session;
}

export function useTtsSession(): TtsSession {
  const controls = useTtsSessionControls();
  const status = useAtomValue(ttsStatusAtom);
  return useMemo(() => ({ ...controls, status }), [controls, status]);
}
