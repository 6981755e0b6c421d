// The text of a quote card: wrapping by measured width, clamping, the quote's
// own quotation marks, the cover monogram and the caption shared beside it.

/** x rounded to the nearest integer, halves upward. */
export const R = (x: number) => Math.floor(x + 0.5);

export const ELLIPSIS = "…";
export const CARD_QUOTE_MAX_CHARS = 320;
export const CAPTION_QUOTE_MAX_CHARS = 200;
export const UNTITLED = "Untitled";
const PRODUCT_NAME = "Ovrel";

/** Anything that measures text the way the canvas will draw it. */
export interface TextMeasure {
  measureText(text: string): { width: number };
}

function collapseSpace(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

/** Collapses white space; a text longer than `max` characters is cut to `max - 1` and ends in "…". */
export function clampText(text: string, max: number): string {
  const collapsed = collapseSpace(text);
  const chars = Array.from(collapsed);
  if (chars.length <= max) return collapsed;
  return chars.slice(0, Math.max(0, max - 1)).join("").trimEnd() + ELLIPSIS;
}

/** The quote without the quotation marks it may already carry at either end. */
export function stripQuoteMarks(text: string): string {
  return text.replace(/^[“"]+/, "").replace(/[”"]+$/, "");
}

/** The quote as the card shows it: clamped, stripped and wrapped in curly quotation marks once. */
export function cardQuoteText(quote: string, max = CARD_QUOTE_MAX_CHARS): string {
  return `“${stripQuoteMarks(clampText(quote, max))}”`;
}

function fits(measure: TextMeasure, text: string, maxWidth: number): boolean {
  return measure.measureText(text).width <= maxWidth;
}

/** Splits a word too wide for a line into pieces that fit, each at least one character. */
function splitWord(measure: TextMeasure, word: string, maxWidth: number): string[] {
  const pieces: string[] = [];
  let piece = "";
  for (const char of Array.from(word)) {
    if (piece && !fits(measure, piece + char, maxWidth)) {
      pieces.push(piece);
      piece = char;
    } else {
      piece += char;
    }
  }
  if (piece) pieces.push(piece);
  return pieces;
}

/**
 * Greedy wrapping by measured width. A word wider than a line is broken by
 * characters; when the text needs more than `maxLines`, the last kept line
 * ends in "…".
 */
export function layoutTextLines(measure: TextMeasure, text: string, maxWidth: number, maxLines: number): string[] {
  const collapsed = collapseSpace(text);
  if (!collapsed || maxLines < 1) return [];
  const lines: string[] = [];
  let line = "";
  for (const word of collapsed.split(" ")) {
    if (!fits(measure, word, maxWidth)) {
      if (line) lines.push(line);
      const pieces = splitWord(measure, word, maxWidth);
      lines.push(...pieces.slice(0, -1));
      line = pieces[pieces.length - 1] ?? "";
      continue;
    }
    const candidate = line ? `${line} ${word}` : word;
    if (line && !fits(measure, candidate, maxWidth)) {
      lines.push(line);
      line = word;
    } else {
      line = candidate;
    }
  }
  if (line) lines.push(line);
  if (lines.length <= maxLines) return lines;

  const kept = lines.slice(0, maxLines);
  let last = kept[maxLines - 1]!;
  if (last.endsWith(ELLIPSIS)) last = last.slice(0, -ELLIPSIS.length);
  let chars = Array.from(last.trimEnd());
  while (chars.length > 0 && !fits(measure, chars.join("") + ELLIPSIS, maxWidth)) {
    chars = Array.from(chars.slice(0, -1).join("").trimEnd());
  }
  kept[maxLines - 1] = chars.join("") + ELLIPSIS;
  return kept;
}

const MONOGRAM_STOP_WORDS = new Set(["the", "a", "an", "of", "and", "in"]);

/** The letters on a cover tile: "C.W." for The Call of the Wild, "TH" for The Of. */
export function getTitleMonogram(title: string): string {
  const trimmed = title.trim();
  if (!trimmed) return PRODUCT_NAME.slice(0, 2).toUpperCase();
  const words = trimmed.split(/\s+/).filter((word) => !MONOGRAM_STOP_WORDS.has(word.toLowerCase()));
  if (words.length >= 2) {
    return words
      .slice(0, 2)
      .map((word) => `${Array.from(word)[0]!.toUpperCase()}.`)
      .join("");
  }
  return Array.from(trimmed).slice(0, 2).join("").toUpperCase();
}

/** The title as the card shows it. */
export function cardTitle(title: string | undefined): string {
  return title?.trim() || UNTITLED;
}

/** What "Copy Text" copies and the share sheet carries: the quote, the title and the author. */
export function buildReactionCaption(record: { quote: string; title?: string; author?: string | null }): string {
  const author = record.author?.trim();
  return `“${clampText(record.quote, CAPTION_QUOTE_MAX_CHARS)}” — ${cardTitle(record.title)}${author ? `, ${author}` : ""}`;
}
