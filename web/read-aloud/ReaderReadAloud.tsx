// Read-aloud over the book: the button that starts, pauses and resumes it,
// and the one that brings the view back to the sentence being read.
import { useAtomValue } from "jotai";
import type { MouseEvent } from "react";
import { FiArrowDown, FiArrowUp, FiHeadphones, FiNavigation, FiSquare } from "react-icons/fi";
import { Button } from "../shell/components/Button";
import { ttsReadingAwayAtom } from "./atoms";
import { useTtsSession } from "./TtsSessionProvider";

const READ_ALOUD_LABELS: Record<string, string> = {
  playing: "Pause reading aloud",
  buffering: "Pause reading aloud",
  paused: "Resume reading aloud",
};

export function ReadAloudButton() {
  const { status, playPause } = useTtsSession();
  const label = READ_ALOUD_LABELS[status] ?? "Read aloud";
  // The second click of a double click is part of one press.
  const onClick = (event: MouseEvent) => {
    if (event.detail <= 1) playPause();
  };
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={status === "playing" || status === "buffering"}
      className="reader-read-aloud absolute right-4 top-4 z-10 flex h-11 w-11 items-center justify-center rounded-full border border-white/10 bg-black/40 text-[#e6e7ef] opacity-60 transition-opacity hover:opacity-100 focus-visible:opacity-100 aria-pressed:opacity-100"
      onClick={onClick}
    >
      <FiHeadphones size={20} aria-hidden="true" />
    </button>
  );
}

/** Ends the session; shown while read-aloud runs. */
export function StopReadAloudButton() {
  const { status, stop } = useTtsSession();
  if (status === "idle") return null;
  return (
    <button
      type="button"
      aria-label="Stop reading aloud"
      title="Stop reading aloud"
      className="reader-read-aloud-stop absolute right-[4.25rem] top-4 z-10 flex h-11 w-11 items-center justify-center rounded-full border border-white/10 bg-black/40 text-[#e6e7ef] opacity-60 transition-opacity hover:opacity-100 focus-visible:opacity-100"
      onClick={() => void stop()}
    >
      <FiSquare size={16} aria-hidden="true" />
    </button>
  );
}

/** Where the sentence being read lies while the page shows something else (only while reading goes on). */
export function useTtsReadingAway(): "before" | "after" | null {
  const { status } = useTtsSession();
  const away = useAtomValue(ttsReadingAwayAtom);
  return status === "playing" || status === "buffering" ? away : null;
}

export function TtsReturnToReadingButton({ variant = "pill", scrolled = false }: { variant?: "pill"; scrolled?: boolean }) {
  const { returnToReading } = useTtsSession();
  const away = useTtsReadingAway();
  if (!away || variant !== "pill") return null;
  const Icon = scrolled ? (away === "before" ? FiArrowUp : FiArrowDown) : FiNavigation;
  return (
    <Button
      variant="primary"
      size="sm"
      aria-label="Back to the sentence being read"
      className="reader-return-to-reading absolute bottom-6 left-1/2 z-10 -translate-x-1/2 rounded-full shadow-lg"
      onClick={() => void returnToReading()}
    >
      <Icon size={16} aria-hidden="true" />
      Back to reading
    </Button>
  );
}
