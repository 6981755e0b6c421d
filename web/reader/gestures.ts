// Page turns by touch and click: which third of the page a point falls in,
// how a touch is classified, and the handlers bound to each section document
// (and, in scrolled flow, to the view itself).

export const MOBILE_SCROLL_SETTLE_MS = 350;
export const TAP_MAX_MOVE_PX = 12;
export const TAP_MAX_DURATION_MS = 360;
export const HORIZONTAL_SWIPE_MIN_PX = 64;
export const DIRECTION_MIN_MOVE_PX = 8;
export const HORIZONTAL_RATIO = 1.35;
export const VERTICAL_RATIO = 1.15;

export type ReaderTapZone = "prev" | "next" | "middle";

export function getReaderTapZone(x: number, frameLeft: number, viewLeft: number, viewWidth: number): ReaderTapZone {
  const along = frameLeft + x - viewLeft;
  const third = viewWidth / 3;
  if (along < third) return "prev";
  if (along > 2 * third) return "next";
  return "middle";
}

export function getReaderTouchDirection(dx: number, dy: number): "horizontal" | "vertical" | null {
  const ax = Math.abs(dx);
  const ay = Math.abs(dy);
  if (ax < DIRECTION_MIN_MOVE_PX && ay < DIRECTION_MIN_MOVE_PX) return null;
  if (ax > HORIZONTAL_RATIO * ay) return "horizontal";
  if (ay > VERTICAL_RATIO * ax) return "vertical";
  return null;
}

export function classifyReaderTouchEnd(dx: number, dy: number): "tap" | "swipe-prev" | "swipe-next" | "other" {
  const ax = Math.abs(dx);
  const ay = Math.abs(dy);
  if (ax < TAP_MAX_MOVE_PX && ay < TAP_MAX_MOVE_PX) return "tap";
  if (ax > HORIZONTAL_SWIPE_MIN_PX && ax > HORIZONTAL_RATIO * ay) return dx > 0 ? "swipe-prev" : "swipe-next";
  return "other";
}

const INTERACTIVE_SELECTOR =
  'a[href],button,input,textarea,select,summary,label,audio,video,[role="button"],[role="link"],[contenteditable="true"]';

export function isInteractiveReaderTarget(target: EventTarget | null): boolean {
  const node = target as Node | null;
  if (!node || typeof node.nodeType !== "number") return false;
  const element = node.nodeType === 1 ? (node as Element) : node.parentElement;
  return Boolean(element?.closest?.(INTERACTIVE_SELECTOR));
}

export function hasReaderSelection(doc: Document): boolean {
  const selection = doc.getSelection?.();
  return Boolean(selection && selection.rangeCount > 0 && !selection.isCollapsed);
}

export interface ReaderGestureHandlers {
  hasSelection(): boolean;
  isInteractiveTarget(target: EventTarget | null): boolean;
  isAnnotationAt(x: number, y: number): boolean;
  isScrollSettling(): boolean;
  shouldSuppressClick(): boolean;
  suppressSyntheticClick(): void;
  suppressTaps(): void;
  getSectionIndex(): number | undefined;
  onTapZone(x: number): void;
  onSwipe(direction: -1 | 1): void;
}

interface Gesture {
  id: number;
  x: number;
  y: number;
  time: number;
  direction: "horizontal" | "vertical" | null;
  beganSettling: boolean;
  sectionIndex: number | undefined;
}

const stop = (event: Event) => {
  event.preventDefault();
  event.stopPropagation();
};

/** Binds touch and click page turns to a document or element; returns the detach function. */
export function bindReaderGestures(target: Document | HTMLElement, handlers: ReaderGestureHandlers): () => void {
  let gesture: Gesture | null = null;
  const findTouch = (list: TouchList, id: number) => Array.from(list).find((touch) => touch.identifier === id);

  const onTouchStart = (event: TouchEvent) => {
    if (event.touches.length !== 1) {
      gesture = null;
      return;
    }
    const touch = event.touches[0];
    const beganSettling = handlers.isScrollSettling();
    gesture = {
      id: touch.identifier,
      x: touch.clientX,
      y: touch.clientY,
      time: event.timeStamp,
      direction: null,
      beganSettling,
      sectionIndex: handlers.getSectionIndex(),
    };
    if (beganSettling) handlers.suppressSyntheticClick();
  };

  const onTouchMove = (event: TouchEvent) => {
    if (!gesture) return;
    const touch = findTouch(event.touches, gesture.id);
    if (!touch) return;
    gesture.direction ??= getReaderTouchDirection(touch.clientX - gesture.x, touch.clientY - gesture.y);
    if (gesture.direction === "horizontal" && !handlers.hasSelection()) {
      handlers.suppressSyntheticClick();
      stop(event);
    }
  };

  const onTouchEnd = (event: TouchEvent) => {
    const started = gesture;
    gesture = null;
    if (!started) return;
    const touch = findTouch(event.changedTouches, started.id);
    if (!touch) return;
    const kind = classifyReaderTouchEnd(touch.clientX - started.x, touch.clientY - started.y);
    if (kind === "tap") {
      if (started.beganSettling || handlers.isScrollSettling()) {
        handlers.suppressSyntheticClick();
        stop(event);
      } else if (event.timeStamp - started.time > TAP_MAX_DURATION_MS || handlers.hasSelection()) {
        handlers.suppressSyntheticClick();
      } else if (!handlers.isInteractiveTarget(event.target) && !handlers.isAnnotationAt(touch.clientX, touch.clientY)) {
        handlers.suppressSyntheticClick();
        handlers.onTapZone(touch.clientX);
        stop(event);
      }
    } else if (kind !== "other" && !handlers.hasSelection()) {
      handlers.suppressTaps();
      handlers.suppressSyntheticClick();
      stop(event);
      if (handlers.getSectionIndex() === started.sectionIndex) handlers.onSwipe(kind === "swipe-prev" ? -1 : 1);
    }
  };

  const onTouchCancel = () => {
    gesture = null;
  };

  const onClick = (event: MouseEvent) => {
    if (handlers.shouldSuppressClick()) {
      stop(event);
      return;
    }
    // A click without a pointer position (keyboard activation) is left alone.
    const positioned = event.detail > 0 || event.clientX !== 0 || event.clientY !== 0;
    if (
      positioned &&
      !handlers.isScrollSettling() &&
      !handlers.hasSelection() &&
      !handlers.isInteractiveTarget(event.target) &&
      !handlers.isAnnotationAt(event.clientX, event.clientY)
    ) {
      stop(event);
      handlers.onTapZone(event.clientX);
    }
  };

  const add = target.addEventListener.bind(target) as Document["addEventListener"];
  const remove = target.removeEventListener.bind(target) as Document["removeEventListener"];
  add("touchstart", onTouchStart, { passive: true });
  add("touchmove", onTouchMove, { passive: false });
  add("touchend", onTouchEnd, { passive: false });
  add("touchcancel", onTouchCancel);
  add("click", onClick, true);
  return () => {
    remove("touchstart", onTouchStart);
    remove("touchmove", onTouchMove);
    remove("touchend", onTouchEnd);
    remove("touchcancel", onTouchCancel);
    remove("click", onClick, true);
  };
}
