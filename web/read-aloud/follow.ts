// Small decisions that keep the reader's view on the sentence being spoken:
// whether to scroll, whether a target is visible, whether the user has moved
// away, what a change of the reading position means, and which selection is
// the spoken-sentence highlight rather than the user's own.
import type { SourceRange } from "./sentences";

const spokenSelections = new WeakMap<Document, Range>();

/** Remembers the range selected as the spoken-sentence highlight of a document. */
export function markSpokenSentenceSelection(doc: Document, range: Range): void {
  spokenSelections.set(doc, range);
}

function documentOf(range: Range): Document | null {
  const node = range.startContainer;
  return node.nodeType === 9 ? (node as Document) : node.ownerDocument;
}

function rangeType(doc: Document): typeof Range | undefined {
  return (doc.defaultView as (Window & typeof globalThis) | null)?.Range;
}

/**
 * Whether the selection is the spoken-sentence highlight: one non-collapsed
 * range with the remembered range's text, overlapping it (the same words
 * elsewhere in the document are the user's). A selection that is not the
 * highlight makes the document forget it.
 */
export function isSpokenSentenceSelection(doc: Document, selection: Selection | null): boolean {
  const spoken = spokenSelections.get(doc);
  if (!spoken || !selection || selection.rangeCount !== 1 || selection.isCollapsed) return false;
  const selected = selection.getRangeAt(0);
  if (selected.toString() === spoken.toString() && doTtsRangesOverlap(selected, spoken)) return true;
  spokenSelections.delete(doc);
  return false;
}

export interface TtsFollowScrollPlan {
  distance: number;
  durationMs: number;
}

/**
 * A scrolled view follows the spoken sentence once its bottom passes 80 % of
 * the viewport, bringing it back to 65 % over 900 ms; null when no scroll is due.
 */
export function getTtsFollowScrollPlan({
  anchorBottom,
  scrollOffset,
  viewportSize,
}: {
  anchorBottom: number;
  scrollOffset: number;
  viewportSize: number;
}): TtsFollowScrollPlan | null {
  if (![anchorBottom, scrollOffset, viewportSize].every(Number.isFinite) || viewportSize <= 0) return null;
  const below = anchorBottom - scrollOffset;
  if (below <= 0.8 * viewportSize) return null;
  const distance = Math.max(0, below - 0.65 * viewportSize);
  return distance < 1 ? null : { distance, durationMs: 900 };
}

/** Whether any of the rectangle lies inside the viewport. */
export function isTtsTargetVisible({
  rect,
  viewportWidth,
  viewportHeight,
}: {
  rect: { top: number; right: number; bottom: number; left: number };
  viewportWidth: number;
  viewportHeight: number;
}): boolean {
  return rect.bottom > 0 && rect.right > 0 && rect.top < viewportHeight && rect.left < viewportWidth;
}

/** Whether two ranges of one document share some content; false when the DOM refuses. */
export function doTtsRangesOverlap(a: Range, b: Range): boolean {
  const doc = documentOf(a);
  if (!doc || doc !== documentOf(b)) return false;
  const RangeType = rangeType(doc);
  if (!RangeType) return false;
  try {
    return (
      a.compareBoundaryPoints(RangeType.START_TO_END, b) > 0 && a.compareBoundaryPoints(RangeType.END_TO_START, b) < 0
    );
  } catch {
    return false;
  }
}

export type TtsLocationChangeAction = "continue" | "ignore" | "stop" | "none";

/** What a change of the reader's location means for a read-aloud session. */
export function getTtsLocationChangeAction({
  shouldContinue,
  isAutoNavigating,
  continuedPageCfi,
  currentCfi,
  hasActivePlayback,
}: {
  shouldContinue: boolean;
  isAutoNavigating: boolean;
  continuedPageCfi: string | null;
  currentCfi: string | null;
  hasActivePlayback: boolean;
}): TtsLocationChangeAction {
  if (shouldContinue && isAutoNavigating) return "continue";
  if (continuedPageCfi !== null && continuedPageCfi === currentCfi) return "ignore";
  if (hasActivePlayback && !isAutoNavigating) return "stop";
  return "none";
}

export type TtsReadingRelation = "before" | "after" | "visible";

/** Where a sentence lies against the visible range. */
export function getTtsReadingRelation(sentence: SourceRange, visible: SourceRange): TtsReadingRelation {
  if (sentence.sectionIndex < visible.sectionIndex) return "before";
  if (sentence.sectionIndex > visible.sectionIndex) return "after";
  if (sentence.endOffset <= visible.startOffset) return "before";
  if (sentence.startOffset >= visible.endOffset) return "after";
  return "visible";
}

export type TtsReadingFollowDecision =
  | { kind: "following" }
  | { kind: "returned" }
  | { kind: "away"; relation: "before" | "after" };

/**
 * Whether the view still follows the spoken sentence: while following, the
 * anchor (the sentence last highlighted) decides; once away, the sentence
 * being read must be visible again.
 */
export function decideTtsReadingFollow({
  followPaused,
  anchor,
  reading,
  view,
  settling,
}: {
  followPaused: boolean;
  anchor: SourceRange | null;
  reading: SourceRange;
  view: SourceRange;
  settling: boolean;
}): TtsReadingFollowDecision {
  if (!followPaused && (settling || !anchor || getTtsReadingRelation(anchor, view) === "visible")) {
    return { kind: "following" };
  }
  const relation = getTtsReadingRelation(reading, view);
  return relation === "visible" ? { kind: "returned" } : { kind: "away", relation };
}
