// Cutting a section's plain text into the sentences read aloud, and finding
// sentences by text offset. Offsets are UTF-16 code units into the section's
// text (the string of a range over its body), end exclusive.

/** A sentence of a section's text. */
export interface SegmentedSentence {
  text: string;
  startOffset: number;
  endOffset: number;
}

/** A sentence placed in the book: its DOM range (null when it could not be mapped) and section. */
export interface MappedSentence extends SegmentedSentence {
  range: Range | null;
  sectionIndex: number;
  sectionSentenceIndex: number;
}

/** Where a sentence lies in the book. */
export interface SourceRange {
  sectionIndex: number;
  startOffset: number;
  endOffset: number;
}

/** A text key whose lexicographic order is document order. */
export function createSourceOrderKey({ sectionIndex, startOffset, endOffset }: SourceRange): string {
  return `${String(sectionIndex).padStart(8, "0")}:${String(startOffset).padStart(16, "0")}:${String(endOffset).padStart(16, "0")}`;
}

// A sentence boundary after one of these is no boundary ("Dr. Watson").
const ENDS_WITH_ABBREVIATION = /(?:^|[^\p{L}\p{N}_])(?:mrs?|ms|dr|prof|sr|jr|st|vs|etc|e\.g|i\.e|u\.s)\.$/iu;
// Nor is one before a lower-case letter, after any opening quotes or brackets.
const STARTS_LOWER_CASE = /^[“‘'"([{]*\p{Ll}/u;

let segmenter: Intl.Segmenter | null = null;

/**
 * The sentences of a section's text: Unicode sentence boundaries, trimmed,
 * pieces of one character or less dropped, and a boundary undone after a
 * common abbreviation or before a lower-case start.
 */
export function segmentTextSentences(text: string): SegmentedSentence[] {
  segmenter ??= new Intl.Segmenter(undefined, { granularity: "sentence" });
  const kept: SegmentedSentence[] = [];
  for (const { segment, index } of segmenter.segment(text)) {
    const trimmed = segment.trim();
    if (trimmed.length <= 1) continue;
    const leading = segment.length - segment.trimStart().length;
    const startOffset = index + leading;
    const sentence = { text: trimmed, startOffset, endOffset: startOffset + trimmed.length };
    const previous = kept[kept.length - 1];
    if (previous && (ENDS_WITH_ABBREVIATION.test(previous.text) || STARTS_LOWER_CASE.test(trimmed))) {
      previous.text = text.slice(previous.startOffset, sentence.endOffset).trim();
      previous.endOffset = sentence.endOffset;
    } else {
      kept.push(sentence);
    }
  }
  return kept;
}

export const COALESCE_MIN_CHARACTERS = 80;
export const COALESCE_MAX_CHARACTERS = 240;

/**
 * Joins a sentence to the one before it while that one is shorter than
 * `minimum` characters and the two (with a space) fit in `maximum`, never
 * across sections; then numbers the sentences of each section from 0 again.
 */
export function coalesceShortTtsSentences<T extends MappedSentence>(
  sentences: readonly T[],
  minimum = COALESCE_MIN_CHARACTERS,
  maximum = COALESCE_MAX_CHARACTERS,
): T[] {
  const merged: T[] = [];
  for (const sentence of sentences) {
    const previous = merged[merged.length - 1];
    if (
      previous &&
      previous.sectionIndex === sentence.sectionIndex &&
      previous.text.length < minimum &&
      previous.text.length + 1 + sentence.text.length <= maximum
    ) {
      merged[merged.length - 1] = {
        ...previous,
        text: `${previous.text} ${sentence.text}`,
        endOffset: sentence.endOffset,
        range: mergeSourceRanges(previous, sentence),
      };
    } else {
      merged.push({ ...sentence });
    }
  }
  const next = new Map<number, number>();
  for (const sentence of merged) {
    const index = next.get(sentence.sectionIndex) ?? 0;
    sentence.sectionSentenceIndex = index;
    next.set(sentence.sectionIndex, index + 1);
  }
  return merged;
}

/** A range from the first sentence's start to the second's end; null without both ranges or when the DOM refuses. */
export function mergeSourceRanges(first: { range: Range | null }, second: { range: Range | null }): Range | null {
  if (!first.range || !second.range) return null;
  try {
    const range = first.range.cloneRange();
    range.setEnd(second.range.endContainer, second.range.endOffset);
    return range;
  } catch {
    return null;
  }
}

/** The first sentence starting at or after the offset, else the one containing it, else the last. */
export function findSentenceIndexAtOrAfter(sentences: readonly SegmentedSentence[], offset: number): number {
  if (sentences.length === 0) return 0;
  const after = sentences.findIndex((s) => s.startOffset >= offset);
  if (after >= 0) return after;
  const containing = sentences.findIndex((s) => s.startOffset <= offset && offset < s.endOffset);
  return containing >= 0 ? containing : sentences.length - 1;
}

/** The sentence containing the offset, else as `findSentenceIndexAtOrAfter`. */
export function findSentenceIndexContaining(sentences: readonly SegmentedSentence[], offset: number): number {
  const containing = sentences.findIndex((s) => s.startOffset <= offset && offset < s.endOffset);
  return containing >= 0 ? containing : findSentenceIndexAtOrAfter(sentences, offset);
}

/** The text length from the base range's start to (node, offset); null when the DOM refuses. */
export function getTextOffsetWithinRange(base: Range, node: Node, offset: number): number | null {
  const doc = node.nodeType === Node.DOCUMENT_NODE ? (node as Document) : node.ownerDocument;
  if (!doc) return null;
  try {
    const range = doc.createRange();
    range.setStart(base.startContainer, base.startOffset);
    range.setEnd(node, offset);
    return range.toString().length;
  } catch {
    return null;
  }
}
