// The sentences of a section as the book view shows it: all of them mapped to
// the page, where reading starts (the user's selection or the top of the
// page), and where the visible page lies in the section's text.
import type { FoliateView } from "../reader/foliate";
import { isSpokenSentenceSelection } from "./follow";
import { findSentenceRanges } from "./helpers";
import {
  findSentenceIndexAtOrAfter,
  findSentenceIndexContaining,
  getTextOffsetWithinRange,
  segmentTextSentences,
  type MappedSentence,
  type SourceRange,
} from "./sentences";

export interface BookSection {
  linear?: string;
  createDocument?: () => Promise<Document>;
}

/** The part of the book view read aloud. */
export type ReadAloudView = Pick<FoliateView, "lastLocation" | "goTo"> & {
  renderer?: {
    getContents(): { doc: Document; index: number }[];
    scrollToAnchor?: (range: Range, select?: boolean) => unknown;
  };
  book?: { sections?: BookSection[] };
  deselect?: () => void;
};

/** The sentences of a section and where reading starts in them. */
export interface SectionExtract {
  sentences: MappedSentence[];
  sentenceTexts: string[];
  sectionIndex: number;
  startIndex: number;
  usedSelection: boolean;
}

export function bodyRange(doc: Document): Range | null {
  if (!doc.body) return null;
  const range = doc.createRange();
  range.selectNodeContents(doc.body);
  return range;
}

/** Every sentence of a shown or created section document. */
export function sectionSentences(doc: Document, sectionIndex: number): MappedSentence[] {
  const range = bodyRange(doc);
  return range ? findSentenceRanges(segmentTextSentences(range.toString()), range, sectionIndex) : [];
}

/** The user's own selection in `doc`: none when nothing is selected or the selection is the spoken-sentence highlight. */
export function userSelection(doc: Document): Selection | null {
  const selection = doc.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
  return isSpokenSentenceSelection(doc, selection) ? null : selection;
}

export function documentOfRange(range: Range): Document | null {
  const node = range.startContainer;
  return node.nodeType === 9 ? (node as Document) : node.ownerDocument;
}

/**
 * The sentences of the section shown at `visibleRange`. Reading starts at the
 * user's selection (that sentence cut to begin there), else at the first
 * sentence at or after the start of the visible range, else at the beginning.
 */
export function extractSectionSentences(
  view: ReadAloudView,
  { visibleRange, allowSelection, startAtBeginning = false }: { visibleRange: Range | null; allowSelection: boolean; startAtBeginning?: boolean },
): SectionExtract | null {
  const contents = view.renderer?.getContents() ?? [];
  const visibleDoc = visibleRange ? documentOfRange(visibleRange) : null;
  const shown = contents.find((c) => c.doc === visibleDoc) ?? contents[0];
  const body = shown ? bodyRange(shown.doc) : null;
  if (!shown || !body) return null;
  const text = body.toString();
  const sentences = findSentenceRanges(segmentTextSentences(text), body, shown.index);
  if (!sentences.some((s) => s.range)) return null;
  let startIndex = 0;
  let usedSelection = false;
  const selection = allowSelection ? userSelection(shown.doc) : null;
  const selected = selection?.getRangeAt(0) ?? null;
  const selectedOffset = selected ? getTextOffsetWithinRange(body, selected.startContainer, selected.startOffset) : null;
  if (selected && selectedOffset !== null) {
    startIndex = findSentenceIndexContaining(sentences, selectedOffset);
    usedSelection = true;
    const sentence = sentences[startIndex];
    const rest = text.slice(selectedOffset, sentence.endOffset).trim();
    if (rest.length > 1 && sentence.range) {
      try {
        const range = sentence.range.cloneRange();
        range.setStart(selected.startContainer, selected.startOffset);
        sentences[startIndex] = { ...sentence, text: rest, startOffset: selectedOffset, range };
      } catch {
        // the whole sentence then
      }
    }
  } else if (!startAtBeginning && visibleRange) {
    const offset = getTextOffsetWithinRange(body, visibleRange.startContainer, visibleRange.startOffset);
    if (offset !== null) startIndex = findSentenceIndexAtOrAfter(sentences, offset);
  }
  return { sentences, sentenceTexts: sentences.map((s) => s.text), sectionIndex: shown.index, startIndex, usedSelection };
}

/** Where a range of a shown section lies in that section's text. */
export function sourceRangeOfVisible(view: ReadAloudView, range: Range): SourceRange | null {
  const doc = documentOfRange(range);
  const content = view.renderer?.getContents().find((c) => c.doc === doc);
  const body = content ? bodyRange(content.doc) : null;
  if (!content || !body) return null;
  const startOffset = getTextOffsetWithinRange(body, range.startContainer, range.startOffset);
  const endOffset = getTextOffsetWithinRange(body, range.endContainer, range.endOffset);
  if (startOffset === null || endOffset === null) return null;
  return { sectionIndex: content.index, startOffset, endOffset };
}

export function sourceRangeOf(sentence: MappedSentence): SourceRange {
  return { sectionIndex: sentence.sectionIndex, startOffset: sentence.startOffset, endOffset: sentence.endOffset };
}
