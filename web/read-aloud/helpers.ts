// Small pieces of the read-aloud player: mapping sentence offsets of a page's
// text back to DOM ranges, telling a user's selection, preparing sentences for
// the downloadable voices, and sampling desktop listening time.
import { addDailySeconds, type DailySeconds } from "./listeningClock";
import { ttsModelMergesShortSentences } from "./models";
import { coalesceShortTtsSentences, type MappedSentence, type SegmentedSentence } from "./sentences";

/** The next section is prepared once the sentence starting to play has at most this many after it. */
export const BASE_PREWARM_TRIGGER_SENTENCES_BEFORE_END = 5;
/** After a section was appended, another is prepared while fewer than this many sentences lie ahead. */
export const TTS_WARM_SENTENCE_COUNT = 6;
/** Delay before the engine of a measured model is warmed up for an open book. */
export const TTS_WARMUP_DELAY_MS = 1000;

interface TextSegment {
  node: Text;
  textStart: number;
  textEnd: number;
  nodeStart: number;
}

/** The text nodes a range covers, with where each one's part lies in the range's text. */
function textSegments(range: Range): TextSegment[] {
  const root = range.commonAncestorContainer;
  const doc = root.nodeType === 9 ? (root as Document) : root.ownerDocument;
  if (!doc) return [];
  const walker = doc.createTreeWalker(root, 0x4 /* NodeFilter.SHOW_TEXT */);
  const segments: TextSegment[] = [];
  let offset = 0;
  // The root itself is a text node when the range lies inside one.
  for (let node: Node | null = root.nodeType === 3 ? root : walker.nextNode(); node; node = walker.nextNode()) {
    const text = node as Text;
    let intersects: boolean;
    try {
      intersects = range.intersectsNode(text);
    } catch {
      continue;
    }
    if (!intersects) continue;
    const start = text === range.startContainer ? range.startOffset : 0;
    const end = text === range.endContainer ? range.endOffset : text.length;
    if (end <= start) continue;
    segments.push({ node: text, textStart: offset, textEnd: offset + end - start, nodeStart: start });
    offset += end - start;
    if (root.nodeType === 3) break;
  }
  return segments;
}

/**
 * Gives each sentence (offsets into the range's text) its DOM range within the
 * range, its section and its index; `range` is null where the offsets fall
 * outside the text.
 */
export function findSentenceRanges<T extends SegmentedSentence>(
  sentences: readonly T[],
  range: Range,
  sectionIndex: number,
): (T & MappedSentence)[] {
  const segments = textSegments(range);
  return sentences.map((sentence, index) => {
    const first = segments.find((s) => s.textStart <= sentence.startOffset && sentence.startOffset < s.textEnd);
    const last = segments.find((s) => s.textStart < sentence.endOffset && sentence.endOffset <= s.textEnd);
    let mapped: Range | null = null;
    if (first && last) {
      try {
        mapped = first.node.ownerDocument.createRange();
        mapped.setStart(first.node, first.nodeStart + sentence.startOffset - first.textStart);
        mapped.setEnd(last.node, last.nodeStart + sentence.endOffset - last.textStart);
      } catch {
        mapped = null;
      }
    }
    return { ...sentence, range: mapped, sectionIndex, sectionSentenceIndex: index };
  });
}

/** Whether the user has text selected in the range's document. */
export function hasActiveTextSelection(range: Range | null | undefined): boolean {
  if (!range) return false;
  const node = range.startContainer;
  const doc = node.nodeType === 9 ? (node as Document) : node.ownerDocument;
  const selection = doc?.getSelection() ?? null;
  return Boolean(selection && !selection.isCollapsed && selection.rangeCount > 0);
}

/** The sentences as the model reads them: short ones merged for the models that want it. */
export function prepareDownloadedTtsSentences<T extends MappedSentence>(sentences: readonly T[], modelId: unknown): T[] {
  return ttsModelMergesShortSentences(modelId) ? coalesceShortTtsSentences(sentences) : [...sentences];
}

/** Downloaded-voice listening: the queue's played seconds at the last sample, when, and the totals per day. */
export interface DesktopListeningClock {
  seconds: number;
  sampledAt: number;
  totals: DailySeconds;
}

export function createDesktopListeningClock(now = Date.now()): DesktopListeningClock {
  return { seconds: 0, sampledAt: now, totals: {} };
}

/**
 * Counts the audio played since the last sample, never more than the wall-clock
 * time since then, into the daily totals and the listening history (`record`,
 * given the stretch and the history context).
 */
export function sampleDesktopListening<C>(
  clock: DesktopListeningClock,
  playedSeconds: number,
  historyContext: C,
  record: (startMs: number, endMs: number, context: C) => void,
  now = Date.now(),
): void {
  const start = Math.max(clock.sampledAt, now - Math.max(0, playedSeconds - clock.seconds) * 1000);
  addDailySeconds(clock.totals, start, now);
  record(start, now, historyContext);
  clock.seconds = playedSeconds;
  clock.sampledAt = now;
}
