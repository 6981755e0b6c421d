// The mini player shown outside the reader while a book is read aloud, and
// the toast of read-aloud's errors and notices.
import { useAtom, useAtomValue } from "jotai";
import { useEffect, useRef, useState } from "react";
import { FiBookOpen, FiSliders, FiSquare } from "react-icons/fi";
import { IoClose, IoInformationCircleOutline, IoWarningOutline } from "react-icons/io5";
import { readerVisibleAtom } from "../reader/atoms";
import { ttsErrorAtom, ttsNoticeAtom } from "./atoms";
import { TtsControlsPanel } from "./TtsControls";
import { TtsPlayButton } from "./TtsPlayButton";
import { useTtsSession } from "./TtsSessionProvider";

export const TTS_TOAST_MS = 5_000;

/** Shown outside the reader only: inside it, the toolbar holds the controls. */
export function PersistentPlayer() {
  const readerVisible = useAtomValue(readerVisibleAtom);
  return readerVisible ? null : <MiniPlayer />;
}

function MiniPlayer() {
  const { currentBook, openReader, status, stop } = useTtsSession();
  const [controlsOpen, setControlsOpen] = useState(false);
  const settingsRef = useRef<HTMLButtonElement>(null);
  const cover = currentBook?.coverUrl ?? null;
  const [coverFailed, setCoverFailed] = useState(false);
  useEffect(() => setCoverFailed(false), [cover]);

  return (
    <section
      aria-label="Read aloud player"
      className="persistent-player fixed bottom-4 left-1/2 z-40 flex w-[min(34rem,calc(100vw-2rem))] -translate-x-1/2 items-center gap-3 rounded-2xl border border-[var(--border)] bg-[var(--card)] p-2 pr-3 text-[var(--text)] shadow-[var(--shadow)]"
    >
      <button type="button" aria-label="Return to the open book" className="flex min-w-0 flex-1 items-center gap-3 rounded-xl p-1 text-left" onClick={openReader}>
        <span className="relative flex h-12 w-9 shrink-0 items-center justify-center overflow-hidden rounded bg-[color-mix(in_srgb,var(--primary)_25%,transparent)]">
          <FiBookOpen size={16} aria-hidden="true" />
          {cover && !coverFailed && <img src={cover} alt="" className="absolute inset-0 h-full w-full object-cover" onError={() => setCoverFailed(true)} />}
        </span>
        <span className="flex min-w-0 flex-col">
          <strong className="truncate text-sm">{currentBook?.title || "Open book"}</strong>
          <span className="truncate text-xs text-[var(--muted)]">{currentBook?.author || "Return to reading"}</span>
        </span>
      </button>
      <TtsPlayButton />
      <button
        ref={settingsRef}
        type="button"
        aria-label="Read aloud settings"
        title="Read aloud settings"
        className="icon-button flex h-9 w-9 items-center justify-center rounded-xl"
        onClick={() => setControlsOpen(true)}
      >
        <FiSliders size={16} aria-hidden="true" />
      </button>
      <button
        type="button"
        aria-label="Stop reading aloud"
        title="Stop reading aloud"
        disabled={status === "idle"}
        className="icon-button flex h-9 w-9 items-center justify-center rounded-xl disabled:opacity-40"
        onClick={() => void stop()}
      >
        <FiSquare size={14} aria-hidden="true" />
      </button>
      <TtsControlsPanel open={controlsOpen} onClose={() => setControlsOpen(false)} anchorRef={settingsRef} />
    </section>
  );
}

/** Clears `message` TTS_TOAST_MS after its last change. */
function useExpiring(message: string | null, clear: () => void) {
  const latest = useRef(clear);
  latest.current = clear;
  useEffect(() => {
    if (!message) return;
    const timer = setTimeout(() => latest.current(), TTS_TOAST_MS);
    return () => clearTimeout(timer);
  }, [message]);
}

export function TtsErrorToast() {
  const [error, setError] = useAtom(ttsErrorAtom);
  const [notice, setNotice] = useAtom(ttsNoticeAtom);
  useExpiring(error, () => setError(null));
  useExpiring(notice, () => setNotice(null));
  const message = error ?? notice;
  if (!message) return null;
  const isError = error !== null;
  return (
    <div
      role={isError ? "alert" : "status"}
      className={`tts-toast fixed bottom-6 left-1/2 z-[95] flex max-w-[min(30rem,calc(100vw-2rem))] -translate-x-1/2 items-start gap-3 rounded-xl border border-[var(--border)] bg-[var(--card)] px-4 py-3 text-sm text-[var(--text)] shadow-[var(--shadow)] ${isError ? "toast--error" : "toast--info"}`}
    >
      {isError ? <IoWarningOutline aria-hidden="true" className="size-5 shrink-0" /> : <IoInformationCircleOutline aria-hidden="true" className="size-5 shrink-0" />}
      <p className="min-w-0 flex-1 break-words">{message}</p>
      <button
        type="button"
        aria-label={isError ? "Close" : "Dismiss"}
        className="icon-button -my-1 -mr-2 flex h-7 w-7 items-center justify-center rounded-lg"
        onClick={() => (isError ? setError(null) : setNotice(null))}
      >
        <IoClose aria-hidden="true" className="size-4" />
      </button>
    </div>
  );
}
