// Where the reading companion sits: down its track as the chapter advances,
// sideways where the reader dragged it, and where its popover opens.
import type { CompanionType } from "../settings/userSettings";
import { COMPANION_SCALE } from "./companionAnimation";
import type { FoliateLocation } from "./foliate";

export const COMPANION_SIZE = 96;
export const DEFAULT_TOP_POSITION = 100;
export const MOBILE_READER_HEADER_HEIGHT = 48;
export const MOBILE_BOTTOM_CLEARANCE = 88;
export const SIDE_BARS_EDGE_GAP = 8;
export const TAP_MAX_MOVE_PX = 10;
export const TAP_MAX_DURATION_MS = 450;
export const POPOVER_MAX_WIDTH = 224;
export const POPOVER_ESTIMATED_HEIGHT = 214;
export const POPOVER_MARGIN = 12;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

export const companionBoxSize = (type: CompanionType) => COMPANION_SIZE * COMPANION_SCALE[type];

export interface ChapterProgress {
  progress: number;
  remaining: number;
  remainingPercent: number;
  usesChapterProgress: boolean;
}

export function getReadingBuddyChapterProgress(location: FoliateLocation | null | undefined, fractions: readonly number[] | null | undefined): ChapterProgress {
  const f = clamp(Number.isFinite(location?.fraction) ? (location!.fraction as number) : 0, 0, 1);
  const current = location?.section?.current;
  if (fractions && typeof current === "number" && Number.isFinite(current)) {
    const i = Math.trunc(current);
    const a = fractions[i];
    const b = fractions[i + 1];
    if (Number.isFinite(a) && Number.isFinite(b) && b > a) {
      const progress = clamp((f - a) / (b - a), 0, 1);
      const remaining = clamp(1 - progress, 0, 1);
      return { progress, remaining, remainingPercent: Math.round(remaining * 100), usesChapterProgress: true };
    }
  }
  const remaining = clamp(1 - f, 0, 1);
  return { progress: f, remaining, remainingPercent: Math.round(remaining * 100), usesChapterProgress: false };
}

export interface Clearances {
  top: number;
  bottom: number;
}

export function getReadingBuddyVerticalTrack(height: number, size: number, clearances: Clearances): { minTop: number; maxTop: number } {
  const maxTop = Math.max(0, height - clearances.bottom - size);
  const minTop = clamp(clearances.top, 0, maxTop);
  return { minTop, maxTop: Math.max(minTop, maxTop) };
}

export function getReadingBuddyTop(track: { minTop: number; maxTop: number }, progress: number | null): number {
  if (progress === null) return clamp(DEFAULT_TOP_POSITION, track.minTop, track.maxTop);
  return track.minTop + clamp(progress, 0, 1) * (track.maxTop - track.minTop);
}

export function clampCompanionLeft(left: number, width: number, size: number, insets: { left: number; right: number }): number {
  const minLeft = insets.left;
  const maxLeft = Math.max(minLeft, width - insets.right - size);
  return clamp(left, minLeft, maxLeft);
}

/** The popover beside a companion box at (left, top) in a container of width × height. */
export function companionPopoverGeometry(size: number, left: number, top: number, width: number, height: number) {
  const w = Math.min(POPOVER_MAX_WIDTH, Math.max(188, width - 24));
  const popoverLeft = clamp(size / 2 - w / 2, -left + POPOVER_MARGIN, width - left - w - POPOVER_MARGIN);
  const preferred = top > 226 ? -226 : size + POPOVER_MARGIN;
  const popoverTop = clamp(preferred, -top + POPOVER_MARGIN, height - top - POPOVER_ESTIMATED_HEIGHT - POPOVER_MARGIN);
  const above = popoverTop < 0;
  const arrowLeft = clamp(size / 2 - popoverLeft - 8, 24, w - 36);
  return { width: w, left: popoverLeft, top: popoverTop, above, arrowLeft };
}

/** A release that counts as a tap: no drag, quick, and barely moved. */
export function isCompanionTap(dx: number, dy: number, durationMs: number): boolean {
  return Math.abs(dx) <= TAP_MAX_MOVE_PX && Math.abs(dy) <= TAP_MAX_MOVE_PX && durationMs <= TAP_MAX_DURATION_MS;
}
