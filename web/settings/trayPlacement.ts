// Where a settings tray opens: a popover beside the value that opened it in
// wide windows, otherwise a sheet at the bottom of the window.

export const PREVIEW_MIN_WIDTH = 1180;
export const POPOVER_MIN_WINDOW_WIDTH = 900;
export const DRAG_CLOSE_DISTANCE = 80;
export const POPOVER_EDGE = 16;
export const POPOVER_MIN_ROOM = 280;
export const DEFAULT_POPOVER_WIDTH = 400;
export const WIDE_POPOVER_WIDTH = 440;

export interface Box {
  left: number;
  top: number;
  bottom: number;
}

export interface PlacementInput {
  windowWidth: number;
  windowHeight: number;
  width: number;
  /** The value or link that opened the tray. */
  anchor: Box | null;
  /** The paragraph holding the anchor, when there is one. */
  paragraph: Box | null;
  /** The preview pane's left edge while the pane is shown. */
  previewLeft: number | null;
}

export type TrayPlacement =
  | { kind: "sheet" }
  | { kind: "popover"; left: number; width: number; top?: number; bottom?: number; maxHeight: number };

export function placeTray({ windowWidth, windowHeight, width, anchor, paragraph, previewLeft }: PlacementInput): TrayPlacement {
  if (windowWidth < POPOVER_MIN_WINDOW_WIDTH || !anchor) return { kind: "sheet" };
  const block = paragraph ?? anchor;
  const rightLimit = previewLeft !== null ? previewLeft - 24 : windowWidth - POPOVER_EDGE;
  const left = Math.max(Math.min(anchor.left - 24, rightLimit - width), POPOVER_EDGE);
  const roomBelow = windowHeight - block.bottom - 32;
  if (roomBelow < POPOVER_MIN_ROOM && block.top > roomBelow) {
    return { kind: "popover", left, width, bottom: windowHeight - block.top + 14, maxHeight: block.top - 32 };
  }
  return { kind: "popover", left, width, top: block.bottom + 14, maxHeight: roomBelow };
}

/** The sheet's offset while its handle is dragged from `pressY` to `pointerY`. */
export function sheetDragOffset(pressY: number, pointerY: number): number {
  return Math.max(0, pointerY - pressY);
}

export function sheetClosesAt(offset: number): boolean {
  return offset > DRAG_CLOSE_DISTANCE;
}
