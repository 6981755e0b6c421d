// Read-aloud in the reader: the toolbar's play button with its controls
// panel, the stop button beside the controls, and the button that brings the
// view back to the sentence being read.
import { useAtomValue } from "jotai";
import { useRef, useState, type CSSProperties } from "react";
import { FiArrowDown, FiArrowUp, FiSquare } from "react-icons/fi";
import { Button } from "../shell/components/Button";
import { ttsReadingAwayAtom } from "./atoms";
import { ReadingPositionIcon } from "./glyphs";
import { TtsControlsPanel } from "./TtsControls";
import { TtsPlayButton } from "./TtsPlayButton";
import { useTtsSession } from "./TtsSessionProvider";

/** The toolbar's read-aloud group: back to the sentence, play with its label, the controls, and stop while reading runs. */
export function ReaderToolbarReadAloud() {
  const [open, setOpen] = useState(false);
  const controlsRef = useRef<HTMLButtonElement>(null);
  return (
    <>
      <TtsReturnToReadingButton variant="icon" />
      <TtsPlayButton className="reader-read-aloud" label onOpenControls={() => setOpen((shown) => !shown)} controlsButtonRef={controlsRef} />
      <StopReadAloudButton />
      <TtsControlsPanel open={open} onClose={() => setOpen(false)} anchorRef={controlsRef} />
    </>
  );
}

/** Ends the session; shown beside the read-aloud controls while read-aloud runs. */
export function StopReadAloudButton({ className = "", label = false }: { className?: string; label?: boolean }) {
  const { status, stop } = useTtsSession();
  if (status === "idle") return null;
  return (
    <Button variant="secondary" size="sm" aria-label="Stop reading aloud" title="Stop reading aloud" className={`reader-read-aloud-stop ${className}`} onClick={() => void stop()}>
      <FiSquare size={16} aria-hidden="true" />
      {label && <span>Stop</span>}
    </Button>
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
  /** Where the pill sits (its bottom edge); the reader moves it above the dock. */
  style?: CSSProperties;
}

export function TtsReturnToReadingButton({ variant = "pill", scrolled = false, className = "", style }: TtsReturnToReadingButtonProps) {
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
        className={`reader-return-to-reading absolute left-1/2 z-10 -translate-x-1/2 rounded-full shadow-lg ${className}`}
        style={style ?? { bottom: "1.5rem" }}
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
