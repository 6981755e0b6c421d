// The reading companion: a small pet beside the book that climbs down as the
// chapter advances. A tap shows how much of the chapter is left; a drag moves
// it sideways and the place is remembered.
import { useAtom, useAtomValue } from "jotai";
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { IoClose } from "react-icons/io5";
import { CompanionSprite } from "../settings/CompanionSprite";
import { readingBuddySettingsAtom, resolvedThemeAtom, type CompanionType } from "../settings/userSettings";
import { useBackButtonClose } from "../shell/overlays";
import { NARROW_LAYOUT_MAX_WIDTH, useIsMobile } from "../shell/device";
import { lastLocationAtom, readerVisibleAtom } from "./atoms";
import {
  clampCompanionLeft,
  companionBoxSize,
  companionPopoverGeometry,
  getReadingBuddyChapterProgress,
  getReadingBuddyTop,
  getReadingBuddyVerticalTrack,
  isCompanionTap,
  MOBILE_BOTTOM_CLEARANCE,
  MOBILE_READER_HEADER_HEIGHT,
} from "./companion";
import { useCompanionAnimation } from "./companionAnimation";
import type { FoliateLocation, FoliateView } from "./foliate";
import "./reading-buddy.css";

export interface ReadingBuddyProps {
  container: HTMLElement | null;
  view: FoliateView | null;
}

function useContainerSize(container: HTMLElement | null) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    if (!container) return;
    const measure = () => {
      const { width, height } = container.getBoundingClientRect();
      if (width > 0 && height > 0) setSize((old) => (old.width === width && old.height === height ? old : { width, height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(container);
    window.visualViewport?.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.visualViewport?.removeEventListener("resize", measure);
    };
  }, [container]);
  return size;
}

function progressOf(view: FoliateView | null, location: FoliateLocation | null) {
  if (!view || !location) return { ...getReadingBuddyChapterProgress(null, null), progress: null };
  let fractions: number[] | null = null;
  try {
    fractions = view.getSectionFractions();
  } catch {
    fractions = null;
  }
  const chapter = getReadingBuddyChapterProgress(location, fractions);
  return { ...chapter, progress: chapter.progress as number | null };
}

export function ReadingBuddy({ container, view }: ReadingBuddyProps) {
  const [settings, setSettings] = useAtom(readingBuddySettingsAtom);
  const location = useAtomValue(lastLocationAtom);
  // Behind the tab screens the companion cannot be seen: it rests there instead of drawing every frame.
  const readerVisible = useAtomValue(readerVisibleAtom);
  const dark = useAtomValue(resolvedThemeAtom) === "dark";
  const narrow = useIsMobile(NARROW_LAYOUT_MAX_WIDTH);
  const type: CompanionType = settings.companionType === "dog" ? "dog" : "cat";
  const animation = useCompanionAnimation(settings.showReadingBuddy ? type : null);
  const { width, height } = useContainerSize(container);
  const [open, setOpen] = useState(false);
  const [dragLeft, setDragLeft] = useState<number | null>(null);
  const gesture = useRef<{ pointerId: number; x: number; y: number; time: number; left: number; dragged: boolean } | null>(null);
  const lastToggle = useRef(0);
  const button = useRef<HTMLButtonElement>(null);

  const close = () => setOpen(false);
  useBackButtonClose(open, close);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      button.current?.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  const [reducedMotion, setReducedMotion] = useState(false);
  useLayoutEffect(() => setReducedMotion(window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false), []);

  if (!settings.showReadingBuddy || !animation || width === 0) return null;

  const size = companionBoxSize(type);
  const clearances = narrow ? { top: MOBILE_READER_HEADER_HEIGHT, bottom: MOBILE_BOTTOM_CLEARANCE } : { top: 0, bottom: 0 };
  const track = getReadingBuddyVerticalTrack(height, size, clearances);
  const chapter = progressOf(view, location);
  const top = getReadingBuddyTop(track, chapter.progress);
  const insets = { left: 0, right: 0 };
  const left = clampCompanionLeft(dragLeft ?? settings.horizontalPosition, width, size, insets);
  const scope = chapter.usesChapterProgress ? "chapter" : "book";
  const percentDone = Math.round((chapter.progress ?? 0) * 100);

  const toggle = () => {
    lastToggle.current = Date.now();
    setOpen((value) => !value);
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLButtonElement>) => {
    if (event.pointerType === "mouse" && event.button !== 0) return;
    if (gesture.current) return;
    event.preventDefault();
    event.stopPropagation();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    // A tap is timed by when the pointer went down and up, not by when a busy
    // page got round to each event.
    gesture.current = { pointerId: event.pointerId, x: event.clientX, y: event.clientY, time: event.timeStamp, left, dragged: false };
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLButtonElement>) => {
    const current = gesture.current;
    if (!current || current.pointerId !== event.pointerId) return;
    const dx = event.clientX - current.x;
    const dy = event.clientY - current.y;
    if (!current.dragged && !isCompanionTap(dx, dy, 0)) current.dragged = true;
    if (current.dragged) setDragLeft(clampCompanionLeft(current.left + dx, width, size, insets));
  };
  const onPointerUp = (event: ReactPointerEvent<HTMLButtonElement>) => {
    const current = gesture.current;
    if (!current || current.pointerId !== event.pointerId) return;
    gesture.current = null;
    event.stopPropagation();
    const dx = event.clientX - current.x;
    const dy = event.clientY - current.y;
    const finalLeft = Math.round(clampCompanionLeft(current.left + dx, width, size, insets));
    setDragLeft(null);
    if (finalLeft !== settings.horizontalPosition) setSettings((stored) => ({ ...stored, horizontalPosition: finalLeft }));
    if (!current.dragged && isCompanionTap(dx, dy, event.timeStamp - current.time)) toggle();
    else lastToggle.current = Date.now();
  };
  const onPointerCancel = () => {
    gesture.current = null;
    setDragLeft(null);
  };

  const popover = companionPopoverGeometry(size, left, top, width, height);
  const choose = (choice: CompanionType) => choice !== settings.companionType && setSettings((stored) => ({ ...stored, companionType: choice }));

  return (
    <div
      className="reading-buddy"
      style={{ left, top, width: size, height: size, transition: reducedMotion || dragLeft !== null ? "none" : "top 300ms ease-out" }}
    >
      <button
        ref={button}
        type="button"
        className="reading-buddy-button"
        aria-label={`Show ${scope} progress, ${percentDone}% complete`}
        aria-haspopup="dialog"
        aria-expanded={open}
        style={{ cursor: dragLeft !== null ? "grabbing" : narrow ? "pointer" : "grab" }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onClick={(event) => {
          // A tap already toggled on release; only a click from the keyboard gets here on its own.
          if (Date.now() - lastToggle.current < 350 || event.detail !== 0) return;
          toggle();
        }}
        onContextMenu={(event) => {
          event.preventDefault();
          setOpen(true);
        }}
      >
        <CompanionSprite type={type} playing={readerVisible} size={96} />
      </button>
      {open && (
        <div
          role="dialog"
          aria-label={`${scope === "chapter" ? "Chapter" : "Book"} remaining: ${chapter.remainingPercent}% left`}
          className={`reading-buddy-popover${dark ? " is-dark" : ""}`}
          style={{ width: popover.width, left: popover.left, top: popover.top }}
          onPointerDown={(event) => event.stopPropagation()}
          onClick={(event) => event.stopPropagation()}
        >
          <span className={`reading-buddy-arrow ${popover.above ? "is-below" : "is-above"}`} style={{ left: popover.arrowLeft }} />
          <button type="button" className="reading-buddy-close" aria-label="Close chapter progress" onClick={close}>
            <IoClose aria-hidden="true" />
          </button>
          <div className="reading-buddy-figure">
            <span className="reading-buddy-gauge">
              <span style={{ height: `${chapter.remainingPercent}%` }} />
            </span>
            <div>
              <p className="reading-buddy-number">
                {chapter.remainingPercent}
                <sup>%</sup>
              </p>
              <p className="reading-buddy-caption">Remaining</p>
              <p className="reading-buddy-scope">in this {scope}</p>
            </div>
          </div>
          <div role="group" aria-label="Choose pet" className="reading-buddy-pets">
            {(["cat", "dog"] as const).map((choice) => (
              <button key={choice} type="button" aria-pressed={type === choice} onClick={() => choose(choice)}>
                {choice === "cat" ? "Cat" : "Dog"}
              </button>
            ))}
          </div>
          <button type="button" className="reading-buddy-hide" onClick={() => setSettings((stored) => ({ ...stored, showReadingBuddy: false }))}>
            Hide pet
          </button>
        </div>
      )}
    </div>
  );
}
