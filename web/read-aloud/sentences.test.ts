import { describe, expect, it } from "vitest";
import {
  coalesceShortTtsSentences,
  createSourceOrderKey,
  findSentenceIndexAtOrAfter,
  findSentenceIndexContaining,
  getTextOffsetWithinRange,
  segmentTextSentences,
  type MappedSentence,
} from "./sentences";

const texts = (text: string) => segmentTextSentences(text).map((s) => s.text);

describe("sentence segmentation", () => {
  it.each([
    ["Dr. Smith arrived. he sat.", ["Dr. Smith arrived. he sat."]],
    ["Hello. World.", ["Hello.", "World."]],
    ["It was Mr. Holmes. She said (quietly) yes.", ["It was Mr. Holmes.", "She said (quietly) yes."]],
    ["He wrote to St. John, i.e. to him. Done.", ["He wrote to St. John, i.e. to him.", "Done."]],
    ["“Stop,” he cried. “what now?” Nothing.", ["“Stop,” he cried. “what now?”", "Nothing."]],
    ["One.\n.\nTwo.", ["One.", "Two."]],
    ["Yes. A\nNo more.", ["Yes.", "No more."]],
    ["   Padded sentence.   Next.  ", ["Padded sentence.", "Next."]],
  ])("cuts %j", (text, expected) => {
    expect(texts(text)).toEqual(expected);
  });

  it("gives offsets into the text", () => {
    const text = "  Hello there.  General Kenobi!";
    for (const s of segmentTextSentences(text)) expect(text.slice(s.startOffset, s.endOffset)).toBe(s.text);
  });

  it("keeps every word of the text, in order", () => {
    const words = ["the", "Dr.", "e.g.", "it", "Watson", "“yes”", "(no)", "St.", "I", "a", "U.S.", "well!", "quite?", "so."];
    let seed = 7;
    const random = () => ((seed = (seed * 48271) % 0x7fffffff) / 0x7fffffff);
    for (let round = 0; round < 200; ++round) {
      const chosen = Array.from({ length: 1 + Math.floor(random() * 30) }, () => words[Math.floor(random() * words.length)]);
      const text = chosen.join(random() < 0.5 ? " " : "  ");
      const sentences = segmentTextSentences(text);
      const rejoined = sentences.map((s) => s.text).join(" ").split(/\s+/).filter(Boolean);
      // The words come back in order; only a piece of one character may be left out.
      const all = text.split(/\s+/).filter(Boolean);
      let at = 0;
      for (const word of all) {
        if (rejoined[at] === word) at += 1;
        else expect(word.length).toBeLessThanOrEqual(1);
      }
      expect(at).toBe(rejoined.length);
      for (const s of sentences) expect(text.slice(s.startOffset, s.endOffset)).toBe(s.text);
    }
  });
});

function mapped(text: string, sectionIndex = 0, startOffset = 0): MappedSentence {
  return { text, startOffset, endOffset: startOffset + text.length, range: null, sectionIndex, sectionSentenceIndex: 0 };
}

describe("short-sentence coalescing", () => {
  const of = (n: number, letter = "a") => letter.repeat(n);

  it.each([
    ["79 + 160 characters (240 with the space)", [of(79), of(160, "b")], [`${of(79)} ${of(160, "b")}`]],
    ["79 + 161 characters", [of(79), of(161, "b")], [of(79), of(161, "b")]],
    ["an 80-character sentence", [of(80), of(5, "b")], [of(80), of(5, "b")]],
    ["three short ones", ["One.", "Two.", "Three."], ["One. Two. Three."]],
  ])("joins %s as expected", (_name, input, expected) => {
    expect(coalesceShortTtsSentences(input.map((t) => mapped(t))).map((s) => s.text)).toEqual(expected);
  });

  it("never joins across sections and numbers each section from 0", () => {
    const merged = coalesceShortTtsSentences([mapped("One.", 1), mapped("Two.", 1, 5), mapped("Three.", 2), mapped(of(90), 2, 7), mapped("Four.", 2, 98)]);
    expect(merged.map((s) => [s.sectionIndex, s.sectionSentenceIndex, s.text])).toEqual([
      [1, 0, "One. Two."],
      [2, 0, `Three. ${of(90)}`],
      [2, 1, "Four."],
    ]);
    expect(merged[0].endOffset).toBe(9);
  });

  it("merges the ranges of joined sentences", () => {
    document.body.innerHTML = "<p>One. Two.</p>";
    const text = document.body.firstChild!.firstChild!;
    const range = (start: number, end: number) => {
      const r = document.createRange();
      r.setStart(text, start);
      r.setEnd(text, end);
      return r;
    };
    const [joined] = coalesceShortTtsSentences([{ ...mapped("One."), range: range(0, 4) }, { ...mapped("Two.", 0, 5), range: range(5, 9) }]);
    expect(joined.range?.toString()).toBe("One. Two.");
    const [half] = coalesceShortTtsSentences([{ ...mapped("One."), range: range(0, 4) }, mapped("Two.", 0, 5)]);
    expect(half.range).toBeNull();
  });
});

describe("finding sentences", () => {
  const sentences = [mapped("aaaa", 0, 0), mapped("bbbb", 0, 6), mapped("cccc", 0, 12)];

  it.each([
    [0, 0, 0],
    [2, 1, 0],
    [6, 1, 1],
    [8, 2, 1],
    [15, 2, 2],
    [40, 2, 2],
  ])("offset %i: at or after %i, containing %i", (offset, atOrAfter, containing) => {
    expect(findSentenceIndexAtOrAfter(sentences, offset)).toBe(atOrAfter);
    expect(findSentenceIndexContaining(sentences, offset)).toBe(containing);
  });

  it("answers 0 for no sentences", () => {
    expect(findSentenceIndexAtOrAfter([], 3)).toBe(0);
    expect(findSentenceIndexContaining([], 3)).toBe(0);
  });

  it("orders source keys as the document does", () => {
    const keys = [
      { sectionIndex: 2, startOffset: 5, endOffset: 9 },
      { sectionIndex: 10, startOffset: 0, endOffset: 3 },
      { sectionIndex: 2, startOffset: 40, endOffset: 41 },
    ].map(createSourceOrderKey);
    expect(keys[0]).toBe("00000002:0000000000000005:0000000000000009");
    expect([...keys].sort()).toEqual([keys[0], keys[2], keys[1]]);
  });

  it("measures text offsets within a range", () => {
    document.body.innerHTML = "<p>Hello <em>dear</em> world.</p>";
    const paragraph = document.body.firstChild!;
    const base = document.createRange();
    base.selectNodeContents(paragraph);
    expect(getTextOffsetWithinRange(base, paragraph.childNodes[1].firstChild!, 2)).toBe(8);
    expect(getTextOffsetWithinRange(base, document, 0)).toBe(0);
    expect(getTextOffsetWithinRange(base, paragraph.firstChild!, 99)).toBeNull();
  });
});
