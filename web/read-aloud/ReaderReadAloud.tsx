// Read-aloud in the reader: the toolbar's play button with its controls
// panel, the floating play button of narrow windows, the stop button, and
// the button that brings the view back to the sentence being read.
import { useAtomValue } from "jotai";
import { useRef, useState } from "react";
import { FiArrowDown, FiArrowUp, FiSquare } from "react-icons/fi";
import { Button } from "../shell/components/Button";
import { ttsReadingAwayAtom } from "./atoms";
import { ReadingPositionIcon } from "./glyphs";
import { TtsControlsPanel } from "./TtsControls";
import { TtsPlayButton } from "./TtsPlayButton";
import { useTtsSession } from "./TtsSessionProvider";

/** The toolbar's read-aloud group: back to the sentence, play with its label, and the controls. */
export function ReaderToolbarReadAloud() {
  const [open, setOpen] = useState(false);
  const controlsRef = useRef<HTMLButtonElement>(null);
  return (
    <>
      <TtsReturnToReadingButton variant="icon" />
      <TtsPlayButton className="reader-read-aloud" label onOpenControls={() => setOpen((shown) => !shown)} controlsButtonRef={controlsRef} />
      <TtsControlsPanel open={open} onClose={() => setOpen(false)} anchorRef={controlsRef} />
    </>
  );
}

/** The play button over the page in narrow windows, where the toolbar has no room for it. */
export function ReadAloudButton() {
  return (
    <div className="absolute right-4 top-4 z-10">
      <TtsPlayButton className="reader-read-aloud h-11 w-11 rounded-full" />
    </div>
  );
}

/** Ends the session; shown while read-aloud runs. */
export function StopReadAloudButton({ className = "right-4" }: { className?: string }) {
  const { status, stop } = useTtsSession();
  if (status === "idle") return null;
  return (
    <button
      type="button"
      aria-label="Stop reading aloud"
      title="Stop reading aloud"
      className={`reader-read-aloud-stop absolute top-4 z-10 flex h-11 w-11 items-center justify-center rounded-full border border-white/10 bg-black/40 text-[#e6e7ef] opacity-60 transition-opacity hover:opacity-100 focus-visible:opacity-100 ${className}`}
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

export interface TtsReturnToReadingButtonProps {
  variant?: "pill" | "icon" | "rail";
  scrolled?: boolean;
  className?: string;
}

export function TtsReturnToReadingButton({ variant = "pill", scrolled = false, className = "" }: TtsReturnToReadingButtonProps) {
  const { returnToReading } = useTtsSession();
  const away = useTtsReadingAway();
  if (!away) return null;
  const onClick = () => void returnToReading();
  if (variant === "pill") {
    const Icon = scrolled ? (away === "before" ? FiArrowUp : FiArrowDown) : null;
    return (
      <Button
        variant="primary"
        size="sm"
        aria-label="Back to the sentence being read"
        className={`reader-return-to-reading absolute bottom-6 left-1/2 z-10 -translate-x-1/2 rounded-full shadow-lg ${className}`}
        onClick={onClick}
      >
        {Icon ? <Icon size={16} aria-hidden="true" /> : <ReadingPositionIcon className="size-4" />}
        Back to reading
      </Button>
    );
  }
  return (
    <Button
      variant={variant === "icon" ? "secondary" : "ghost"}
      size="sm"
      aria-label="Back to the sentence being read"
      title="Back to reading"
      className={className}
      onClick={onClick}
    >
      <ReadingPositionIcon className="size-4" />
    </Button>
  );
}
