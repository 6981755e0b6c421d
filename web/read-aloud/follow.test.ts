import { describe, expect, it } from "vitest";
import {
  decideTtsReadingFollow,
  doTtsRangesOverlap,
  getTtsFollowScrollPlan,
  getTtsLocationChangeAction,
  getTtsReadingRelation,
  isSpokenSentenceSelection,
  isTtsTargetVisible,
  markSpokenSentenceSelection,
} from "./follow";

function textRange(node: Node, start: number, end: number): Range {
  const range = node.ownerDocument!.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  return range;
}

describe("the follow scroll plan", () => {
  it.each([
    [{ anchorBottom: 900, scrollOffset: 0, viewportSize: 1000 }, { distance: 250, durationMs: 900 }],
    [{ anchorBottom: 800, scrollOffset: 0, viewportSize: 1000 }, null],
    [{ anchorBottom: 1900, scrollOffset: 1000, viewportSize: 1000 }, { distance: 250, durationMs: 900 }],
    [{ anchorBottom: 800.5, scrollOffset: 0, viewportSize: 1000 }, { distance: 150.5, durationMs: 900 }],
    [{ anchorBottom: 900, scrollOffset: 0, viewportSize: 0 }, null],
    [{ anchorBottom: Number.NaN, scrollOffset: 0, viewportSize: 1000 }, null],
    [{ anchorBottom: 900, scrollOffset: Infinity, viewportSize: 1000 }, null],
  ])("%j gives %j", (input, plan) => {
    expect(getTtsFollowScrollPlan(input)).toEqual(plan);
  });
});

describe("visibility of a target", () => {
  it.each([
    [{ top: 10, right: 100, bottom: 30, left: 0 }, true],
    [{ top: -30, right: 100, bottom: 0, left: 0 }, false],
    [{ top: 600, right: 100, bottom: 620, left: 0 }, false],
    [{ top: 10, right: 0, bottom: 30, left: -50 }, false],
    [{ top: 10, right: 900, bottom: 30, left: 800 }, false],
    [{ top: 599, right: 1, bottom: 620, left: -50 }, true],
  ])("%j in 800 × 600: %s", (rect, visible) => {
    expect(isTtsTargetVisible({ rect, viewportWidth: 800, viewportHeight: 600 })).toBe(visible);
  });
});

describe("location changes", () => {
  const base = { shouldContinue: false, isAutoNavigating: false, continuedPageCfi: null, currentCfi: "c", hasActivePlayback: false };
  it.each([
    [{ shouldContinue: true, isAutoNavigating: true, hasActivePlayback: true }, "continue"],
    [{ shouldContinue: true }, "none"],
    [{ continuedPageCfi: "c", hasActivePlayback: true }, "ignore"],
    [{ continuedPageCfi: "d", hasActivePlayback: true }, "stop"],
    [{ isAutoNavigating: true, hasActivePlayback: true }, "none"],
    [{ hasActivePlayback: true }, "stop"],
    [{}, "none"],
  ])("%j → %s", (change, action) => {
    expect(getTtsLocationChangeAction({ ...base, ...change })).toBe(action);
  });
});

describe("following the reading", () => {
  const view = { sectionIndex: 3, startOffset: 100, endOffset: 200 };
  it.each([
    [{ sectionIndex: 2, startOffset: 500, endOffset: 510 }, "before"],
    [{ sectionIndex: 4, startOffset: 0, endOffset: 5 }, "after"],
    [{ sectionIndex: 3, startOffset: 90, endOffset: 100 }, "before"],
    [{ sectionIndex: 3, startOffset: 200, endOffset: 210 }, "after"],
    [{ sectionIndex: 3, startOffset: 90, endOffset: 101 }, "visible"],
    [{ sectionIndex: 3, startOffset: 199, endOffset: 230 }, "visible"],
  ])("%j is %s", (sentence, relation) => {
    expect(getTtsReadingRelation(sentence, view)).toBe(relation);
  });

  const seen = { sectionIndex: 3, startOffset: 120, endOffset: 130 };
  const gone = { sectionIndex: 3, startOffset: 300, endOffset: 330 };
  it.each([
    [{ followPaused: false, anchor: seen, reading: gone }, { kind: "following" }],
    [{ followPaused: false, anchor: null, reading: gone }, { kind: "following" }],
    [{ followPaused: false, anchor: gone, reading: gone, settling: true }, { kind: "following" }],
    [{ followPaused: false, anchor: gone, reading: gone }, { kind: "away", relation: "after" }],
    [{ followPaused: true, anchor: seen, reading: gone, settling: true }, { kind: "away", relation: "after" }],
    [{ followPaused: true, anchor: gone, reading: seen }, { kind: "returned" }],
  ])("%j → %j", (state, decision) => {
    expect(decideTtsReadingFollow({ settling: false, view, ...state })).toEqual(decision);
  });
});

describe("the spoken-sentence selection", () => {
  it("tells the highlight from the same words selected elsewhere", () => {
    const doc = document;
    doc.body.innerHTML = "<p>Quite so. Quite so.</p>";
    const text = doc.body.firstChild!.firstChild!;
    const selection = doc.getSelection()!;
    const select = (range: Range) => {
      selection.removeAllRanges();
      selection.addRange(range);
    };

    select(textRange(text, 0, 9));
    expect(isSpokenSentenceSelection(doc, selection)).toBe(false); // nothing remembered

    const spoken = textRange(text, 0, 9);
    markSpokenSentenceSelection(doc, spoken);
    select(spoken.cloneRange());
    expect(isSpokenSentenceSelection(doc, selection)).toBe(true);

    selection.collapseToStart();
    expect(isSpokenSentenceSelection(doc, selection)).toBe(false);
    select(spoken.cloneRange());
    expect(isSpokenSentenceSelection(doc, selection)).toBe(true);

    select(textRange(text, 10, 19)); // the same text, elsewhere: the user's
    expect(isSpokenSentenceSelection(doc, selection)).toBe(false);
    select(spoken.cloneRange());
    expect(isSpokenSentenceSelection(doc, selection)).toBe(false); // forgotten
  });

  it("compares ranges of one document only", () => {
    document.body.innerHTML = "<p>abcdef</p>";
    const text = document.body.firstChild!.firstChild!;
    expect(doTtsRangesOverlap(textRange(text, 0, 3), textRange(text, 2, 5))).toBe(true);
    expect(doTtsRangesOverlap(textRange(text, 0, 3), textRange(text, 3, 5))).toBe(false);
    expect(doTtsRangesOverlap(textRange(text, 3, 5), textRange(text, 0, 3))).toBe(false);
    const other = document.implementation.createHTMLDocument("");
    other.body.innerHTML = "<p>abcdef</p>";
    expect(doTtsRangesOverlap(textRange(text, 0, 3), textRange(other.body.firstChild!.firstChild!, 0, 3))).toBe(false);
  });
});
