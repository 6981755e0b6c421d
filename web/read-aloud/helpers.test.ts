import { describe, expect, it } from "vitest";
import { createDesktopListeningClock, findSentenceRanges, hasActiveTextSelection, prepareDownloadedTtsSentences, sampleDesktopListening } from "./helpers";
import { segmentTextSentences, type MappedSentence } from "./sentences";

function bodyRange(html: string): Range {
  document.body.innerHTML = html;
  const range = document.createRange();
  range.selectNodeContents(document.body);
  return range;
}

describe("mapping sentences to the page", () => {
  it("maps a sentence across inline elements to exactly its text", () => {
    const range = bodyRange("<p>He was <em>quite</em> sure. <b>Then</b> he left.</p>");
    const sentences = segmentTextSentences(range.toString());
    const located = findSentenceRanges(sentences, range, 4);
    expect(located.map((s) => s.range?.toString())).toEqual(["He was quite sure.", "Then he left."]);
    expect(located[0].range?.startContainer.textContent).toBe("He was ");
    expect(located[0].range?.endContainer.textContent).toBe(" sure. ");
    expect(located.map((s) => [s.sectionIndex, s.sectionSentenceIndex])).toEqual([
      [4, 0],
      [4, 1],
    ]);
  });

  it("counts offsets from a range that starts in the middle of a node", () => {
    bodyRange("<p>Skip this. Read this one.</p>\n<p>And this.</p>");
    const range = document.createRange();
    range.setStart(document.body.firstChild!.firstChild!, 11);
    range.setEnd(document.body.lastChild!.firstChild!, 9);
    const located = findSentenceRanges(segmentTextSentences(range.toString()), range, 0);
    expect(located.map((s) => s.range?.toString())).toEqual(["Read this one.", "And this."]);
    expect(located[0].range?.startOffset).toBe(11);
  });

  it("maps inside a single text node", () => {
    bodyRange("<p>One. Two.</p>");
    const range = document.createRange();
    range.setStart(document.body.firstChild!.firstChild!, 5);
    range.setEnd(document.body.firstChild!.firstChild!, 9);
    expect(findSentenceRanges([{ text: "Two.", startOffset: 0, endOffset: 4 }], range, 0)[0].range?.toString()).toBe("Two.");
  });

  it("gives no range to a sentence beyond the text but keeps its place", () => {
    const range = bodyRange("<p>Short.</p>");
    const [inside, beyond] = findSentenceRanges(
      [
        { text: "Short.", startOffset: 0, endOffset: 6 },
        { text: "Gone.", startOffset: 7, endOffset: 12 },
      ],
      range,
      2,
    );
    expect(inside.range?.toString()).toBe("Short.");
    expect(beyond).toMatchObject({ range: null, sectionIndex: 2, sectionSentenceIndex: 1 });
  });
});

describe("the user's selection", () => {
  it("counts only a non-collapsed selection", () => {
    const range = bodyRange("<p>Some words here.</p>");
    const selection = document.getSelection()!;
    selection.removeAllRanges();
    expect(hasActiveTextSelection(range)).toBe(false);
    selection.collapse(document.body.firstChild!.firstChild!, 2);
    expect(hasActiveTextSelection(range)).toBe(false);
    selection.extend(document.body.firstChild!.firstChild!, 6);
    expect(hasActiveTextSelection(range)).toBe(true);
    expect(hasActiveTextSelection(null)).toBe(false);
  });
});

describe("preparing sentences for a voice", () => {
  const sentences: MappedSentence[] = ["One.", "Two."].map((text, i) => ({
    text,
    startOffset: i * 5,
    endOffset: i * 5 + 4,
    range: null,
    sectionIndex: 0,
    sectionSentenceIndex: i,
  }));
  it.each([
    ["korvex_en_35m", ["One.", "Two."]],
    ["kitten_mini_en_v0_8", ["One. Two."]],
    ["supertonic_3_int8", ["One. Two."]],
  ])("%s", (model, expected) => {
    const prepared = prepareDownloadedTtsSentences(sentences, model);
    expect(prepared).not.toBe(sentences);
    expect(prepared.map((s) => s.text)).toEqual(expected);
  });
});

describe("desktop listening samples", () => {
  it("counts only what played since the last sample, at most the wall-clock time", () => {
    const start = Date.UTC(2026, 0, 1, 12);
    const clock = createDesktopListeningClock(start);
    const recorded: [number, number, string][] = [];
    const record = (from: number, to: number, context: string) => recorded.push([from, to, context]);

    sampleDesktopListening(clock, 0, "book", record, start + 5_000);
    expect(clock.totals).toEqual({});
    sampleDesktopListening(clock, 30, "book", record, start + 15_000);
    expect(clock.totals).toEqual({ "2026-01-01": 10 });
    expect(recorded.at(-1)).toEqual([start + 5_000, start + 15_000, "book"]);
    sampleDesktopListening(clock, 33, "book", record, start + 25_000);
    expect(clock.totals).toEqual({ "2026-01-01": 13 });
  });
});
