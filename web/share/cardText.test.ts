import { describe, expect, test } from "vitest";
import { buildReactionCaption, cardQuoteText, clampText, getTitleMonogram, layoutTextLines } from "./cardText";

// Every character 10 px wide: a 100 px line holds 10 characters.
const fixed = { measureText: (text: string) => ({ width: Array.from(text).length * 10 }) };

describe("clamping and the quote's marks", () => {
  const long = "word ".repeat(80).trim() + " tail".repeat(4); // 419 characters

  test("a 400-character quote: 319 + … on the card, 199 + … in the caption", () => {
    const quote = "a".repeat(400);
    expect(cardQuoteText(quote)).toBe(`“${"a".repeat(319)}…”`);
    expect(buildReactionCaption({ quote, title: "Dune", author: "Frank Herbert" })).toBe(`“${"a".repeat(199)}…” — Dune, Frank Herbert`);
    expect(Array.from(clampText(long, 320))).toHaveLength(320);
  });

  test.each([
    ['"Call me Ishmael."', "“Call me Ishmael.”"],
    ["“Call me Ishmael.”", "“Call me Ishmael.”"],
    ['""Twice""', "“Twice”"],
    ["  Spread\n\tout  ", "“Spread out”"],
  ])("%j is wrapped once", (quote, shown) => {
    expect(cardQuoteText(quote)).toBe(shown);
  });

  test("a caption without an author or title", () => {
    expect(buildReactionCaption({ quote: "Hi", title: "  " })).toBe("“Hi” — Untitled");
  });

  test("clamping trims the spaces before the ellipsis", () => {
    expect(clampText("abcd efgh", 6)).toBe("abcd…");
  });
});

describe("layoutTextLines", () => {
  test.each([
    { text: "the quick brown fox jumps", lines: 5, out: ["the quick", "brown fox", "jumps"] },
    { text: "  ", lines: 3, out: [] },
    { text: "text", lines: 0, out: [] },
    // A word wider than the line breaks by characters and the line goes on after its last piece.
    { text: "a abcdefghijklmnopqrstuvwxy z", lines: 5, out: ["a", "abcdefghij", "klmnopqrst", "uvwxy z"] },
    // Too many lines: the last kept one ends in an ellipsis that fits.
    { text: "one two three four five six seven", lines: 2, out: ["one two", "three fou…"] },
    { text: "aaaaaaaaaa bbbbbbbbbb cc", lines: 1, out: ["aaaaaaaaa…"] },
  ])("$text in $lines lines", ({ text, lines, out }) => {
    expect(layoutTextLines(fixed, text, 100, lines)).toEqual(out);
  });

  test("a 400-character quote fits its lines and every line fits the width", () => {
    const quote = cardQuoteText(Array.from({ length: 80 }, (_, i) => `w${i % 10}rd`).join(" "));
    const lines = layoutTextLines(fixed, quote, 250, 11);
    expect(lines).toHaveLength(11);
    expect(lines.every((line) => line.length * 10 <= 250)).toBe(true);
    expect(lines.at(-1)!.endsWith("…")).toBe(true);
  });
});

test.each([
  ["The Hobbit", "TH"],
  ["The Call of the Wild", "C.W."],
  ["The Of", "TH"],
  ["Moby-Dick", "MO"],
  ["  ", "OV"],
  ["war and peace", "W.P."],
])("the monogram of %j is %s", (title, monogram) => {
  expect(getTitleMonogram(title)).toBe(monogram);
});
