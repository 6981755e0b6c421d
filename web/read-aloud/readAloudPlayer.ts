// Read-aloud of the open book with a downloadable voice: finds the sentences of
// the open section from the reading position, drives the session coordinator
// and its audio queue, highlights the sentence being heard and appends the
// following sections as speech nears the end of what it has.
import type { FoliateView } from "../reader/foliate";
import { isSpokenSentenceSelection, markSpokenSentenceSelection } from "./follow";
import { BASE_PREWARM_TRIGGER_SENTENCES_BEFORE_END, findSentenceRanges, prepareDownloadedTtsSentences } from "./helpers";
import { NO_TEXT_ERROR } from "./readAloudMetrics";
import {
  findSentenceIndexAtOrAfter,
  findSentenceIndexContaining,
  getTextOffsetWithinRange,
  segmentTextSentences,
  type MappedSentence,
} from "./sentences";
import { TtsSessionCoordinator, type TtsSessionEvent } from "./sessionCoordinator";
import { ActiveTtsId, ServiceRenderAdapter, type ServiceVoice, type TtsInvoke } from "./ttsService";

export type ReadAloudStatus = "idle" | "buffering" | "playing" | "paused";

interface BookSection {
  linear?: string;
  createDocument?: () => Promise<Document>;
}

/** The part of the book view read aloud. */
export type ReadAloudView = Pick<FoliateView, "renderer" | "lastLocation" | "goTo"> & {
  book?: { sections?: BookSection[] };
};

export interface ReadAloudSettings extends ServiceVoice {
  highlight: boolean;
  volume: number;
}

export interface ReadAloudPlayerOptions {
  invoke: TtsInvoke;
  view: () => ReadAloudView | null | undefined;
  settings: () => ReadAloudSettings;
  onStatus: (status: ReadAloudStatus) => void;
  onError: (message: string | null) => void;
  onProgress?: (current: number, total: number) => void;
  audioContextFactory?: () => AudioContext;
}

/** The sentences of a section and where reading starts in them. */
export interface ExtractedSection {
  sentences: MappedSentence[];
  sectionIndex: number;
  startIndex: number;
  usedSelection: boolean;
}

function bodyRange(doc: Document): Range | null {
  if (!doc.body) return null;
  const range = doc.createRange();
  range.selectNodeContents(doc.body);
  return range;
}

/** The sentences of a shown or created section document, all of them. */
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

/**
 * The sentences of the section shown at the reading position. Reading starts
 * at the user's selection (cut to start there), else at the first sentence at
 * or after the top of the visible page, else at the beginning.
 */
export function extractOpenSection(view: ReadAloudView, { startAtBeginning = false } = {}): ExtractedSection | null {
  const contents = view.renderer?.getContents() ?? [];
  const visible = view.lastLocation?.range ?? null;
  const shown = contents.find((c) => visible && c.doc === visible.startContainer.ownerDocument) ?? contents[0];
  if (!shown) return null;
  const body = bodyRange(shown.doc);
  if (!body) return null;
  const sentences = findSentenceRanges(segmentTextSentences(body.toString()), body, shown.index);
  let startIndex = 0;
  let usedSelection = false;
  const selection = userSelection(shown.doc);
  const selectionStart = selection ? selection.getRangeAt(0) : null;
  const selectedOffset = selectionStart
    ? getTextOffsetWithinRange(body, selectionStart.startContainer, selectionStart.startOffset)
    : null;
  if (selectedOffset !== null) {
    const index = findSentenceIndexContaining(sentences, selectedOffset);
    if (index >= 0) {
      startIndex = index;
      usedSelection = true;
      const sentence = sentences[index];
      const rest = body.toString().slice(selectedOffset, sentence.endOffset).trim();
      if (rest.length > 1 && sentence.range) {
        const range = sentence.range.cloneRange();
        range.setStart(selectionStart!.startContainer, selectionStart!.startOffset);
        sentences[index] = { ...sentence, text: rest, startOffset: selectedOffset, range };
      }
    }
  } else if (!startAtBeginning && visible) {
    const offset = getTextOffsetWithinRange(body, visible.startContainer, visible.startOffset);
    if (offset !== null) startIndex = Math.max(0, findSentenceIndexAtOrAfter(sentences, offset));
  }
  return { sentences, sectionIndex: shown.index, startIndex, usedSelection };
}

/** Selects the sentence as the spoken-sentence highlight and brings it into view. */
export function highlightSentence(view: ReadAloudView, sentence: MappedSentence, highlight: boolean): void {
  const range = sentence.range;
  if (!range) return;
  const doc = range.startContainer.ownerDocument;
  const shown = view.renderer?.getContents().some((c) => c.doc === doc);
  if (!doc || !shown) return;
  if (highlight) {
    try {
      const selection = doc.getSelection();
      const copy = range.cloneRange();
      selection?.removeAllRanges();
      selection?.addRange(copy);
      markSpokenSentenceSelection(doc, copy);
    } catch {
      // a range of a document being replaced: no highlight this time
    }
  }
  try {
    (view.renderer as unknown as { scrollToAnchor?: (range: Range) => void }).scrollToAnchor?.(range);
  } catch {
    // the view stays where it is
  }
}

/** Removes the spoken-sentence highlight (never the user's own selection). */
function clearHighlight(view: ReadAloudView | null | undefined): void {
  for (const { doc } of view?.renderer?.getContents() ?? []) {
    const selection = doc.getSelection();
    if (selection && !selection.isCollapsed && isSpokenSentenceSelection(doc, selection)) selection.removeAllRanges();
  }
}

export class ReadAloudPlayer {
  readonly coordinator = new TtsSessionCoordinator();
  readonly activeId: ActiveTtsId;
  private status: ReadAloudStatus = "idle";
  private adapter: ServiceRenderAdapter | null = null;
  private lastAppendedSection = -1;
  private prewarming = false;
  private pausedAtCfi: string | null = null;
  private unsubscribe: () => void;

  constructor(private readonly options: ReadAloudPlayerOptions) {
    this.activeId = new ActiveTtsId(options.invoke);
    this.unsubscribe = this.coordinator.subscribe((event) => this.onEvent(event));
  }

  get currentStatus(): ReadAloudStatus {
    return this.status;
  }

  private setStatus(status: ReadAloudStatus): void {
    if (status === this.status) return;
    this.status = status;
    this.options.onStatus(status);
  }

  /** Play/pause toggle: pauses a playing session, resumes a paused one, else starts reading. */
  play(): void {
    if (this.status === "playing" || this.status === "buffering") {
      if (!this.coordinator.hasScheduler) return;
      this.pause();
      return;
    }
    if (this.status === "paused" && this.canResume()) {
      this.coordinator.resumeScheduler();
      this.pausedAtCfi = null;
      this.setStatus("playing");
      this.highlightCursor();
      return;
    }
    this.start();
  }

  pause(): void {
    this.coordinator.pauseScheduler();
    this.pausedAtCfi = this.options.view()?.lastLocation?.cfi ?? null;
    this.setStatus("paused");
  }

  /** A pause is resumed in place unless the user selected text or moved the view since. */
  private canResume(): boolean {
    if (!this.coordinator.hasScheduler || this.pausedAtCfi === null) return false;
    const view = this.options.view();
    if (!view) return false;
    if (view.lastLocation?.cfi && view.lastLocation.cfi !== this.pausedAtCfi) return false;
    return !(view.renderer?.getContents() ?? []).some(({ doc }) => userSelection(doc) !== null);
  }

  /** Starts reading at the reading position. Synchronous up to the audio queue, so a click may start the sound. */
  private start(): void {
    const view = this.options.view();
    const extracted = view ? extractOpenSection(view) : null;
    this.teardown();
    const settings = this.options.settings();
    const source = extracted ? prepareDownloadedTtsSentences(extracted.sentences.slice(extracted.startIndex), settings.modelId) : [];
    if (!extracted || source.length === 0) {
      this.options.onError(NO_TEXT_ERROR);
      return;
    }
    this.options.onError(null);
    this.lastAppendedSection = extracted.sectionIndex;
    this.coordinator.setPlaybackRate(settings.playbackRate);
    const sessionId = this.coordinator.play({
      engine: "downloaded",
      source,
      volume: settings.volume,
      audioContextFactory: this.options.audioContextFactory,
    });
    const adapter = new ServiceRenderAdapter(this.options.invoke, this.activeId, this.voice, () => this.prewarmNextSection());
    this.adapter = adapter;
    this.setStatus("buffering");
    this.options.onProgress?.(0, source.length);
    void this.activeId
      .advance()
      .then(() => {
        if (this.coordinator.snapshot().id !== sessionId) return;
        return this.coordinator.startDownloadedRendering({ startIndex: 0, adapter });
      })
      .catch((error: unknown) => this.fail(error));
  }

  private voice = (): ServiceVoice => {
    const { modelId, speakerId, playbackRate } = this.options.settings();
    return { modelId, speakerId, playbackRate };
  };

  /** A new speed: the sentence being heard is rendered again from the point reached, the later ones from their start. */
  changeRate(rate: number): void {
    this.coordinator.setPlaybackRate(rate);
    const adapter = this.adapter;
    if (!adapter || !this.coordinator.hasScheduler || this.status === "idle") return;
    const { barrier, rateRevision, offsetSeconds } = this.coordinator.applyDownloadedRateChange(this.status === "paused");
    adapter.offset = offsetSeconds > 0 ? { ordinal: barrier, rateRevision, seconds: offsetSeconds } : null;
    void this.coordinator.startDownloadedRendering({ startIndex: barrier, adapter }).catch((error: unknown) => this.fail(error));
  }

  /** Ends the session: renders cancelled, audio released, highlight removed, a new active id. */
  async stop(): Promise<void> {
    const wasActive = this.teardown();
    this.setStatus("idle");
    if (wasActive) await this.activeId.advance().catch(() => {});
  }

  /**
   * The reader moved while a session exists. A paused session left for
   * another place is abandoned with the full stop teardown; a playing one
   * goes on, and the next play after a pause moved elsewhere starts anew.
   */
  locationChanged(cfi: string | null): void {
    if (this.status === "idle" || this.pausedAtCfi === null || cfi === null || cfi === this.pausedAtCfi) return;
    if (this.status === "paused") void this.stop();
  }

  dispose(): void {
    this.teardown();
    this.unsubscribe();
  }

  /** Cancels rendering, stops the coordinator and releases the audio queue; answers whether a session ran. */
  private teardown(): boolean {
    const active = this.coordinator.snapshot().id !== null || this.coordinator.hasScheduler;
    this.coordinator.cancelDownloadedRendering();
    this.coordinator.stop();
    this.adapter = null;
    this.pausedAtCfi = null;
    this.lastAppendedSection = -1;
    clearHighlight(this.options.view());
    return active;
  }

  private fail(error: unknown): void {
    const message = error instanceof Error ? error.message : String(error);
    void this.stop();
    this.options.onError(message);
  }

  private highlightCursor(): void {
    const { activeOrdinal, cursor } = this.coordinator.snapshot();
    const sentence = this.coordinator.sourceSentence(activeOrdinal ?? cursor);
    const view = this.options.view();
    if (sentence && view) highlightSentence(view, sentence, this.options.settings().highlight);
  }

  private onEvent(event: TtsSessionEvent): void {
    switch (event.type) {
      case "QUEUE_READY":
        if (this.status !== "paused") this.setStatus("playing");
        break;
      case "BUFFERING_CHANGED":
        if (this.status !== "paused" && this.status !== "idle") this.setStatus(event.buffering ? "buffering" : "playing");
        break;
      case "AUDIO_START": {
        if (this.status === "buffering") this.setStatus("playing");
        const sentence = this.coordinator.sourceSentence(event.ordinal);
        const view = this.options.view();
        if (sentence && view) this.follow(view, sentence);
        this.options.onProgress?.(event.ordinal, this.coordinator.sourceLength);
        if (this.coordinator.sourceLength - event.ordinal - 1 <= BASE_PREWARM_TRIGGER_SENTENCES_BEFORE_END) {
          void this.prewarmNextSection();
        }
        break;
      }
      case "PLAYBACK_COMPLETE":
        void this.stop();
        break;
      case "PLAYBACK_ERROR":
        this.fail(event.error);
        break;
    }
  }

  /** Highlights the sentence, first opening its section when the view shows another. */
  private follow(view: ReadAloudView, sentence: MappedSentence): void {
    const shown = view.renderer?.getContents() ?? [];
    if (shown.some((c) => c.index === sentence.sectionIndex)) {
      this.rebind(sentence.sectionIndex);
      const bound = this.coordinator.sourceSentence(this.coordinator.snapshot().activeOrdinal ?? -1) ?? sentence;
      highlightSentence(view, bound, this.options.settings().highlight);
      return;
    }
    const ordinal = this.coordinator.snapshot().activeOrdinal;
    void Promise.resolve(view.goTo(sentence.sectionIndex))
      .then(() => {
        this.rebind(sentence.sectionIndex);
        if (ordinal === null || this.coordinator.snapshot().activeOrdinal !== ordinal) return;
        const bound = this.coordinator.sourceSentence(ordinal);
        if (bound) highlightSentence(view, bound, this.options.settings().highlight);
      })
      .catch(() => {});
  }

  /** Gives the source sentences of a newly shown section the ranges of its shown document. */
  private rebind(sectionIndex: number): void {
    const content = this.options.view()?.renderer?.getContents().find((c) => c.index === sectionIndex);
    if (!content) return;
    const sentences = prepareDownloadedTtsSentences(sectionSentences(content.doc, sectionIndex), this.options.settings().modelId);
    this.coordinator.bindMountedSection(sectionIndex, sentences);
  }

  /** Appends the next linear section to the source; at the end of the spine marks the end of the book. */
  private async prewarmNextSection(): Promise<void> {
    if (this.prewarming) return;
    const sessionId = this.coordinator.snapshot().id;
    const sections = this.options.view()?.book?.sections ?? [];
    if (sessionId === null || this.lastAppendedSection < 0) return;
    this.prewarming = true;
    try {
      let next = this.lastAppendedSection + 1;
      while (next < sections.length && sections[next]?.linear === "no") next += 1;
      const section = sections[next];
      if (!section?.createDocument) {
        this.coordinator.markEndOfBook();
        return;
      }
      const doc = await section.createDocument();
      if (this.coordinator.snapshot().id !== sessionId) return;
      this.lastAppendedSection = next;
      const sentences = prepareDownloadedTtsSentences(sectionSentences(doc, next), this.options.settings().modelId);
      if (sentences.length > 0) {
        this.coordinator.appendSource(sentences);
        this.coordinator.requestRenderPump();
      } else {
        queueMicrotask(() => void this.prewarmNextSection());
      }
    } catch {
      // the section stays out of the source; the page turn or the next try may bring it
    } finally {
      this.prewarming = false;
    }
  }
}
