// Read-aloud of the open book: finds the sentences from the reading position,
// drives the session coordinator with a downloadable voice (rendered by the
// speech service, played by the web audio queue) or with the system voice,
// highlights the sentence being heard and keeps the view on it, appends the
// following sections as speech nears the end of what it has, and remembers
// per book where reading stopped.
import {
  decideTtsReadingFollow,
  doTtsRangesOverlap,
  getTtsLocationChangeAction,
  isSpokenSentenceSelection,
  isTtsTargetVisible,
  markSpokenSentenceSelection,
} from "./follow";
import type { TtsResumeCheckpoint } from "./atoms";
import { BASE_PREWARM_TRIGGER_SENTENCES_BEFORE_END, TTS_WARM_SENTENCE_COUNT, prepareDownloadedTtsSentences } from "./helpers";
import { NO_TEXT_ERROR } from "./readAloudMetrics";
import {
  documentOfRange,
  extractSectionSentences,
  sectionSentences,
  sourceRangeOf,
  sourceRangeOfVisible,
  userSelection,
  type ReadAloudView,
} from "./sectionText";
import type { MappedSentence, SourceRange } from "./sentences";
import { TtsSessionCoordinator, type TtsSessionEvent } from "./sessionCoordinator";
import type { TtsEngine } from "./settings";
import { SystemVoiceAdapter, type WebSpeech } from "./systemVoice";
import {
  ActiveTtsId,
  prefetchAssetHash,
  RenderTokens,
  ServiceRenderAdapter,
  type PrefetchedAssetHash,
  type ServiceVoice,
  type TtsInvoke,
} from "./ttsService";
import { TtsTrace, type TtsTraceFactory } from "./ttsTrace";
import { SpareAudioOutput } from "./webAudioQueue";

export type { ReadAloudView } from "./sectionText";
export type ReadAloudStatus = "idle" | "buffering" | "playing" | "paused";

/** The user setting moves the view this long after the hook itself moved it. */
export const FOLLOW_SETTLE_MS = 2000;
export const PREWARM_DOCUMENT_TIMEOUT_MS = 15_000;
export const RENDER_SPEED_POLL_MS = 5000;
/** After a session ends, the next start's audio output is made this much later (off the stop click). */
export const SPARE_OUTPUT_DELAY_MS = 500;

export interface ReadAloudSettings extends ServiceVoice {
  engine: TtsEngine;
  highlight: boolean;
  volume: number;
}

/** What the player reads and writes around it (the hook wires these to atoms and the window). */
export interface ReadAloudHost {
  invoke: TtsInvoke;
  view: () => ReadAloudView | null | undefined;
  settings: () => ReadAloudSettings;
  onStatus: (status: ReadAloudStatus) => void;
  onError: (message: string | null) => void;
  onProgress?: (current: number, total: number) => void;
  onBuffered?: (count: number) => void;
  onReadingAway?: (relation: "before" | "after" | null) => void;
  /** The resume checkpoint of the open book, and its replacement (null removes it). */
  checkpoint?: () => TtsResumeCheckpoint | null;
  setCheckpoint?: (checkpoint: TtsResumeCheckpoint | null) => void;
  /** A measured render speed (render seconds per audio second) of a model. */
  onRenderSpeed?: (modelId: string, ratio: number) => void;
  /** Why a session ends, for the read-aloud metrics. */
  onEndReason?: (reason: string) => void;
  /** Speaking time of the system voice (the listening clock). */
  onSystemVoiceSpeaking?: (speaking: boolean) => void;
  /** Called at every start, before the session exists. */
  onSessionStart?: () => void;
  speech?: () => WebSpeech | null;
  traceFactory?: () => TtsTraceFactory | undefined;
  audioContextFactory?: () => AudioContext;
  now?: () => number;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const SELECTION_STYLE_ID = "ovrel-spoken-sentence";

/**
 * The book's frame rarely has the focus while it is read aloud (the controls
 * do), and an unfocused frame draws its selection faintly: the highlight gets
 * a selection colour of its own.
 */
function showSelectionUnfocused(doc: Document): void {
  if (doc.getElementById(SELECTION_STYLE_ID)) return;
  const style = doc.createElementNS("http://www.w3.org/1999/xhtml", "style");
  style.id = SELECTION_STYLE_ID;
  style.textContent = "::selection { background-color: rgba(139, 124, 246, 0.45) !important; }";
  (doc.head ?? doc.documentElement).append(style);
}

export class ReadAloudPlayer {
  readonly coordinator = new TtsSessionCoordinator();
  readonly activeId: ActiveTtsId;
  private readonly tokens = new RenderTokens();
  private status: ReadAloudStatus = "idle";
  private adapter: ServiceRenderAdapter | null = null;
  private systemVoice: SystemVoiceAdapter | null = null;
  private engine: TtsEngine = "downloaded";
  private playGeneration = 0;
  private pausedAtCfi: string | null = null;
  private trace: TtsTrace | null = null;
  private lastSpeedPollAt = -Infinity;
  private unsubscribe: () => void;
  // following the reader
  private followPaused = false;
  private followAnchor: SourceRange | null = null;
  private settling = false;
  private settleTimer: ReturnType<typeof setTimeout> | undefined;
  private isAutoNavigating = false;
  private shouldContinue = false;
  private continuedPageCfi: string | null = null;
  private currentSection: number | null = null;
  private lastAppendedSection: number | null = null;
  private navigatingToSection = false;
  private returningToReading = false;
  private queuedNavigation: SourceRange | null = null;
  private prewarming = false;
  private creatingDocument = false;
  private visibleRanges = new WeakMap<object, SourceRange | null>();
  private readonly spareOutput: SpareAudioOutput;
  /** Whether a spare audio output is kept ready (a book is open with a downloadable voice). */
  private keepSpareOutput = false;
  private spareTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly host: ReadAloudHost) {
    this.activeId = new ActiveTtsId(host.invoke);
    this.spareOutput = new SpareAudioOutput(() => (this.host.audioContextFactory ?? (() => new AudioContext()))());
    this.unsubscribe = this.coordinator.subscribe((event) => this.onEvent(event));
  }

  /**
   * Keeps an audio output ready for the next start: made now while nothing
   * plays, and again a moment after each session has ended (a session closes
   * its own), so that a start seldom makes its own.
   */
  prepareAudioOutput(): void {
    this.keepSpareOutput = true;
    clearTimeout(this.spareTimer);
    if (this.coordinator.hasScheduler || this.coordinator.snapshot().id !== null) return;
    this.spareOutput.prepare();
  }

  /** No audio output is kept ready any more (the book closed, or the voice is the system's). */
  releaseAudioOutput(): void {
    this.keepSpareOutput = false;
    clearTimeout(this.spareTimer);
    this.spareOutput.close();
  }

  /** The next spare output, made a moment after a session has ended. */
  private prepareAudioOutputLater(): void {
    if (!this.keepSpareOutput || this.spareOutput.ready) return;
    clearTimeout(this.spareTimer);
    this.spareTimer = setTimeout(() => this.keepSpareOutput && this.prepareAudioOutput(), SPARE_OUTPUT_DELAY_MS);
  }

  get currentStatus(): ReadAloudStatus {
    return this.status;
  }

  private now(): number {
    return this.host.now?.() ?? performance.now();
  }

  private setStatus(status: ReadAloudStatus): void {
    if (status === this.status) return;
    this.status = status;
    if (status === "idle") this.resetFollow();
    this.host.onStatus(status);
  }

  private view(): ReadAloudView | null {
    return this.host.view() ?? null;
  }

  private currentCfi(): string | null {
    return this.view()?.lastLocation?.cfi ?? null;
  }

  // ----- play, pause, resume, stop

  /** Play/pause toggle: pauses a playing session, resumes a paused one in place, else starts reading. */
  play(): void {
    if (this.host.settings().engine === "native") this.playSystemVoice();
    else this.playDownloaded();
  }

  private hasUserSelection(): boolean {
    return (this.view()?.renderer?.getContents() ?? []).some(({ doc }) => userSelection(doc) !== null);
  }

  private canResume(): boolean {
    return this.pausedAtCfi !== null && this.currentCfi() === this.pausedAtCfi && !this.hasUserSelection();
  }

  private playDownloaded(): void {
    const queued = this.coordinator.hasScheduler && this.engine === "downloaded";
    if (queued && (this.status === "playing" || this.status === "buffering")) {
      this.coordinator.pauseScheduler();
      this.pausedAtCfi = this.currentCfi();
      this.setStatus("paused");
      return;
    }
    if (queued && this.status === "paused" && this.canResume()) {
      const paused = this.coordinator.schedulerSnapshot().pausedSentenceIndex;
      this.coordinator.resumeScheduler();
      this.pausedAtCfi = null;
      this.setStatus(this.coordinator.schedulerSnapshot().bufferedCount > 0 ? "playing" : "buffering");
      const ordinal = paused ?? this.coordinator.snapshot().activeOrdinal ?? this.coordinator.snapshot().cursor;
      this.highlightSentence(ordinal);
      return;
    }
    this.startDownloaded();
  }

  /** Starts reading at the reading position. Synchronous up to the audio queue, so that a click may start the sound. */
  private startDownloaded(): void {
    // A paused session that can't resume here was left for another place: reading starts there.
    const atLocation = this.status === "paused";
    if (this.coordinator.hasScheduler || this.coordinator.snapshot().id !== null) {
      this.endTrace("new-play");
      this.coordinator.cancelDownloadedRendering();
      this.coordinator.stop();
    }
    this.stopSystemVoice();
    this.adapter = null;
    this.pausedAtCfi = null;
    this.resetFollow();
    const begun = this.beginSession(atLocation);
    if (!begun) return;
    const { source, generation, sectionIndex } = begun;
    const settings = this.host.settings();
    this.engine = "downloaded";
    clearTimeout(this.spareTimer);
    this.coordinator.setPlaybackRate(settings.playbackRate);
    // Starting the audio output (even the spare's) takes the page a moment:
    // it waits until the first render is on its way, so that the two overlap.
    const sessionId = this.coordinator.play({
      engine: "downloaded",
      source,
      volume: settings.volume,
      audioContextFactory: () => this.spareOutput.take(),
      deferActivation: true,
    });
    this.lastAppendedSection = sectionIndex;
    this.currentSection = sectionIndex;
    this.startTrace(sessionId);
    this.host.onProgress?.(0, source.length);
    this.host.onBuffered?.(0);
    const current = () => generation === this.playGeneration && this.coordinator.snapshot().id === sessionId;
    const advanced = this.activeId.advance();
    const assetHash = prefetchAssetHash(this.host.invoke, settings.modelId);
    void advanced
      .then(() => {
        if (!current()) return;
        return this.startRendering(0, 0, assetHash);
      })
      .then(() => {
        // A turn of the event loop first, so that the render request leaves the page.
        if (current()) setTimeout(() => current() && this.coordinator.activateScheduler(), 0);
      })
      .catch((error: unknown) => {
        if (generation !== this.playGeneration) return;
        this.host.onError(errorMessage(error));
        this.teardownSession();
        this.setStatus("idle");
      });
  }

  /**
   * What every start shares: the sentences from the reading position (the
   * selection, a resume checkpoint of this section unless `atLocation`, or the
   * top of the page), prepared for the voice. Sets the status; answers null
   * when there is nothing to read.
   */
  private beginSession(atLocation = false): { source: MappedSentence[]; generation: number; sectionIndex: number } | null {
    const view = this.view();
    const visibleRange = view?.lastLocation?.range ?? null;
    if (!view || !visibleRange) {
      this.host.onError(NO_TEXT_ERROR);
      return null;
    }
    this.host.onError(null);
    this.setStatus("buffering");
    const settings = this.host.settings();
    const extract = extractSectionSentences(view, { visibleRange, allowSelection: true });
    const prepared = extract ? this.prepare(extract.sentences) : [];
    if (!extract || prepared.length === 0) {
      this.host.onError(NO_TEXT_ERROR);
      this.setStatus("idle");
      return null;
    }
    const generation = ++this.playGeneration;
    this.host.onSessionStart?.();
    let first = 0;
    if (settings.engine === "downloaded") {
      const startAt = extract.sentences[extract.startIndex]?.startOffset ?? 0;
      first = Math.max(0, prepared.findIndex((s) => s.endOffset > startAt));
    } else {
      first = extract.startIndex;
    }
    const checkpoint = this.host.checkpoint?.() ?? null;
    if (!extract.usedSelection && checkpoint) {
      if (checkpoint.sectionIndex === extract.sectionIndex && !atLocation) {
        const index = Math.min(prepared.length - 1, Math.max(0, Math.trunc(checkpoint.sentenceIndex)));
        if (prepared[index]?.text === checkpoint.sentenceText) first = index;
      } else {
        this.host.setCheckpoint?.(null);
      }
    }
    return { source: prepared.slice(first), generation, sectionIndex: extract.sectionIndex };
  }

  private prepare(sentences: MappedSentence[]): MappedSentence[] {
    const settings = this.host.settings();
    return settings.engine === "downloaded" ? prepareDownloadedTtsSentences(sentences, settings.modelId) : sentences;
  }

  private voice = (): ServiceVoice => {
    const { modelId, speakerId, playbackRate } = this.host.settings();
    return { modelId, speakerId, playbackRate };
  };

  /** Renders from `startIndex` on under the current active id; `offsetSeconds` applies to that first sentence only. */
  private startRendering(startIndex: number, offsetSeconds = 0, assetHash: PrefetchedAssetHash | null = null): Promise<void> {
    if (this.activeId.current === 0) return Promise.reject(new Error("TTS session is not active"));
    const adapter = new ServiceRenderAdapter(this.host.invoke, this.tokens, this.voice, () => this.prewarmNextSection(), (ordinal) =>
      this.trace?.diagnostics(ordinal),
    );
    adapter.requestId = this.activeId.current;
    adapter.assetHash = assetHash;
    const rateRevision = this.coordinator.snapshot().rateRevision;
    adapter.offset = offsetSeconds > 0 ? { ordinal: startIndex, rateRevision, seconds: offsetSeconds } : null;
    this.adapter = adapter;
    return this.coordinator.startDownloadedRendering({ startIndex, adapter });
  }

  /** A restart after a speed or voice change that fails ends the session with its message. */
  private restartRendering(startIndex: number, offsetSeconds = 0): void {
    const generation = this.playGeneration;
    this.startRendering(startIndex, offsetSeconds).catch((error: unknown) => {
      if (generation !== this.playGeneration) return;
      this.coordinator.cancelDownloadedRendering();
      this.coordinator.stop();
      void this.activeId.advance().catch(() => {});
      this.host.onError(errorMessage(error));
      this.setStatus("idle");
    });
  }

  private playSystemVoice(): void {
    const adapter = this.systemVoice;
    if (adapter && this.engine === "native" && this.status === "playing") {
      adapter.pause();
      this.pausedAtCfi = this.currentCfi();
      this.setStatus("paused");
      return;
    }
    if (adapter && this.engine === "native" && this.status === "paused" && this.canResume()) {
      adapter.resume();
      this.pausedAtCfi = null;
      this.setStatus("playing");
      const { activeOrdinal, cursor } = this.coordinator.snapshot();
      this.highlightSentence(activeOrdinal ?? cursor);
      return;
    }
    const atLocation = this.status === "paused";
    this.endTrace("new-play");
    this.stopSystemVoice();
    this.coordinator.cancelDownloadedRendering();
    this.coordinator.stop();
    this.adapter = null;
    this.pausedAtCfi = null;
    this.resetFollow();
    const begun = this.beginSession(atLocation);
    if (!begun) return;
    const { source, sectionIndex } = begun;
    this.engine = "native";
    this.currentSection = sectionIndex;
    this.lastAppendedSection = sectionIndex;
    this.host.onProgress?.(0, source.length);
    this.host.onBuffered?.(0);
    const voice = new SystemVoiceAdapter({
      speech: () => this.host.speech?.() ?? null,
      rate: () => this.host.settings().playbackRate,
      volume: () => this.host.settings().volume,
      onSpeaking: (speaking) => this.host.onSystemVoiceSpeaking?.(speaking),
      onStart: (ordinal) => this.coordinator.platformAudioStarted(ordinal),
      onEnd: (ordinal) => this.coordinator.platformAudioEnded(ordinal),
      onError: (message) => this.coordinator.platformAudioError(new Error(message)),
      refillSource: () => this.prewarmNextSection(),
    });
    this.systemVoice = voice;
    const sessionId = this.coordinator.play({ engine: "platform", source, adapter: voice });
    this.startTrace(sessionId);
    this.activeId.advanceLocally();
  }

  /** Stops the system voice: the sentence spoken is cancelled and the speech silenced. */
  private stopSystemVoice(): void {
    const voice = this.systemVoice;
    this.systemVoice = null;
    if (!this.coordinator.cancelPlatformSpeech()) voice?.stop();
  }

  /** Ends the session: renders cancelled, audio released, highlight removed, a new active id. */
  async stop({ reason = "stopped", preserveResume = false }: { reason?: string; preserveResume?: boolean } = {}): Promise<void> {
    this.host.onEndReason?.(reason);
    this.playGeneration += 1;
    const wasDownloaded = this.coordinator.hasScheduler;
    this.coordinator.cancelDownloadedRendering();
    this.coordinator.stop();
    if (!preserveResume) this.host.setCheckpoint?.(null);
    this.stopSystemVoice();
    const advanced = wasDownloaded || this.engine === "downloaded" ? this.activeId.advance().catch(() => 0) : null;
    await this.teardownSession();
    this.setStatus("idle");
    this.clearHighlight();
    this.view()?.deselect?.();
    await advanced;
  }

  /** The hook goes away: the session ends without a trace of it left running. */
  dispose(): void {
    this.host.onEndReason?.("app_closed");
    this.releaseAudioOutput();
    this.stopSystemVoice();
    void this.teardownSession();
    this.setStatus("idle");
    this.unsubscribe();
  }

  private async teardownSession(): Promise<void> {
    const trace = this.trace;
    this.trace = null;
    this.coordinator.cancelDownloadedRendering();
    this.coordinator.stop();
    this.adapter = null;
    this.pausedAtCfi = null;
    this.shouldContinue = false;
    this.resetFollow();
    this.currentSection = null;
    this.lastAppendedSection = null;
    clearTimeout(this.settleTimer);
    this.settling = false;
    this.prepareAudioOutputLater();
    if (trace) await trace.stop("stopped");
  }

  private fail(error: unknown): void {
    this.coordinator.cancelDownloadedRendering();
    this.coordinator.stop();
    this.stopSystemVoice();
    void this.activeId.advance().catch(() => {});
    this.host.onError(errorMessage(error));
    this.setStatus("idle");
    this.clearHighlight();
    this.prepareAudioOutputLater();
  }

  // ----- speed, voice and volume

  /** A new speed: the sentence being heard is rendered again from the point reached, the later ones from their start. */
  changeRate(rate: number): void {
    this.coordinator.setPlaybackRate(rate);
    if (this.status === "idle" || this.engine !== "downloaded" || !this.coordinator.hasScheduler || !this.adapter) return;
    const paused = this.status === "paused";
    const { barrier, offsetSeconds } = this.coordinator.applyDownloadedRateChange(paused);
    if (!paused) this.setStatus("buffering");
    this.restartRendering(barrier, offsetSeconds);
  }

  /** A new voice: what sounds (or is paused at) finishes in the old voice, the rest is rendered in the new one. */
  changeVoice(): void {
    if (this.status === "idle" || this.engine !== "downloaded" || !this.coordinator.hasScheduler || !this.adapter) return;
    const { barrier } = this.coordinator.applyDownloadedVoiceChange(this.status === "paused");
    this.restartRendering(barrier);
  }

  changeVolume(volume: number): void {
    this.coordinator.setSchedulerVolume(Number.isFinite(volume) ? volume : 1);
  }

  /** The system voice paused behind the user's back (the window hidden): speaking goes on. */
  keepSystemVoiceAlive(): void {
    if (this.engine !== "native" || this.status !== "playing") return;
    const speech = this.host.speech?.();
    if (speech?.synthesis.paused) speech.synthesis.resume();
  }

  // ----- the reader's location

  /** The reader moved; during a session the coordinator publishes it and the following logic reads it. */
  locationChanged(location: { cfi?: string | null; range?: Range | null } | null): void {
    if (this.coordinator.snapshot().id === null && this.status !== "paused") return;
    this.coordinator.locationChanged({ cfi: location?.cfi ?? null, range: location?.range ?? null });
  }

  private onLocationChanged(cfi: string | null, range: Range | null): void {
    this.trace?.record({ event: "LOCATION_CHANGED", locationRevision: this.coordinator.snapshot().locationRevision, reason: cfi ?? "missing-cfi" });
    this.checkReadingFollow();
    if (this.settling) return;
    const playing = this.engine === "downloaded" ? this.coordinator.hasScheduler : this.status !== "idle";
    const action = getTtsLocationChangeAction({
      shouldContinue: this.shouldContinue,
      isAutoNavigating: this.isAutoNavigating,
      continuedPageCfi: this.continuedPageCfi,
      currentCfi: cfi,
      // Paused counts: a paused session stays paused when the user moves, and
      // the next play starts at the new place (the pause position is forgotten).
      hasActivePlayback: playing,
    });
    if (action === "continue") {
      if (!range || !range.toString().trim()) return;
      this.shouldContinue = false;
      this.isAutoNavigating = false;
      this.continuedPageCfi = cfi;
      this.continueOnNewPage(range);
    } else if (action === "stop") {
      this.continuedPageCfi = null;
      this.pausedAtCfi = null;
    } else if (action === "none" && this.pausedAtCfi !== null && this.pausedAtCfi !== cfi) {
      this.abandonPause();
    }
  }

  /** A paused session left for another place: everything a stop releases is released, with no second end reason. */
  private abandonPause(): void {
    this.pausedAtCfi = null;
    this.host.setCheckpoint?.(null);
    this.playGeneration += 1;
    const downloaded = this.coordinator.hasScheduler;
    this.coordinator.cancelDownloadedRendering();
    this.coordinator.stop();
    this.stopSystemVoice();
    if (downloaded) void this.activeId.advance().catch(() => {});
    void this.teardownSession();
    this.clearHighlight();
    this.setStatus("idle");
  }

  // ----- following the reader

  private resetFollow(): void {
    this.followPaused = false;
    this.followAnchor = null;
    this.navigatingToSection = false;
    this.queuedNavigation = null;
    this.host.onReadingAway?.(null);
  }

  private settle(): void {
    this.settling = true;
    clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => (this.settling = false), FOLLOW_SETTLE_MS);
  }

  private isShown(doc: Document | null): boolean {
    return Boolean(doc && this.view()?.renderer?.getContents().some((c) => c.doc === doc));
  }

  /** Selects the sentence as the spoken-sentence highlight and brings it into view. */
  highlightSentence(ordinal: number, { reveal = false } = {}): void {
    const view = this.view();
    const sentence = this.coordinator.sourceSentence(ordinal);
    if (this.followPaused || !view?.renderer || !sentence?.range) return;
    const range = sentence.range;
    const doc = documentOfRange(range);
    const shown = this.isShown(doc);
    if (shown) this.followAnchor = sourceRangeOf(sentence);
    const highlight = this.host.settings().highlight;
    if (highlight && doc) {
      try {
        showSelectionUnfocused(doc);
        view.deselect?.();
        const selection = doc.getSelection();
        const copy = range.cloneRange();
        selection?.removeAllRanges();
        selection?.addRange(copy);
        markSpokenSentenceSelection(doc, copy);
      } catch {
        // a range of a document being replaced: no highlight this time
      }
    }
    this.trace?.record({ event: "HIGHLIGHT_TARGET", ordinal, scheduleToken: this.coordinator.snapshot().window.get(ordinal)?.schedule?.token ?? null, sourceRange: JSON.stringify(sourceRangeOf(sentence)) });
    if (!shown) return;
    this.settle();
    try {
      // The paginator re-selects the anchor after a scroll it was asked to
      // make with a selection, and collapses the selection to a caret
      // otherwise: the highlight survives the page turn only the first way.
      void Promise.resolve(view.renderer.scrollToAnchor?.(range, highlight || reveal)).catch(() => (this.settling = false));
    } catch {
      this.settling = false;
    }
  }

  /** Removes the spoken-sentence highlight (never the user's own selection). */
  private clearHighlight(): void {
    for (const { doc } of this.view()?.renderer?.getContents() ?? []) {
      const selection = doc.getSelection();
      if (selection && !selection.isCollapsed && isSpokenSentenceSelection(doc, selection)) selection.removeAllRanges();
    }
  }

  /** The visible range of the current location as a place in its section's text. */
  private visibleSourceRange(): SourceRange | null {
    const view = this.view();
    const location = view?.lastLocation;
    if (!view || !location?.range) return null;
    if (this.visibleRanges.has(location)) return this.visibleRanges.get(location) ?? null;
    const range = sourceRangeOfVisible(view, location.range);
    this.visibleRanges.set(location, range);
    return range;
  }

  /** Whether the view still shows the sentence being read: away shows where it is, a return resumes following. */
  private checkReadingFollow(ordinal?: number): void {
    if (this.status === "idle" || this.navigatingToSection || this.returningToReading) return;
    const { activeOrdinal, cursor } = this.coordinator.snapshot();
    const sentence = this.coordinator.sourceSentence(ordinal ?? activeOrdinal ?? cursor);
    const visible = this.visibleSourceRange();
    if (!sentence || !visible) return;
    const decision = decideTtsReadingFollow({
      followPaused: this.followPaused,
      anchor: this.followAnchor,
      reading: sourceRangeOf(sentence),
      view: visible,
      settling: ordinal === undefined && this.settling,
    });
    if (decision.kind === "away") {
      this.followPaused = true;
      this.host.onReadingAway?.(decision.relation);
    } else if (decision.kind === "returned") {
      this.followPaused = false;
      this.host.onReadingAway?.(null);
      this.rebindSection(sentence);
    }
  }

  /** Back to the sentence being read: its section opened when needed, highlighted and brought into view. */
  async returnToReading(): Promise<void> {
    if (this.returningToReading) return;
    const view = this.view();
    const { activeOrdinal, cursor } = this.coordinator.snapshot();
    const ordinal = activeOrdinal ?? cursor;
    const sentence = this.coordinator.sourceSentence(ordinal);
    if (!view || !sentence) return;
    this.returningToReading = true;
    try {
      if (!this.isSectionShown(sentence.sectionIndex)) await view.goTo(sentence.sectionIndex);
      this.rebindSection(sentence);
      const bound = this.coordinator.sourceSentence(ordinal);
      if (bound?.range && this.isShown(documentOfRange(bound.range))) {
        this.followPaused = false;
        this.host.onReadingAway?.(null);
        this.highlightSentence(ordinal, { reveal: true });
      }
    } catch {
      // the view stays where it is
    } finally {
      this.returningToReading = false;
    }
  }

  private isRangeMounted(range: Range | null): boolean {
    return Boolean(range && this.isShown(documentOfRange(range)));
  }

  /** Gives the source sentences of a newly shown section the ranges of its shown document. */
  private rebindSection(sentence: MappedSentence): void {
    this.currentSection = sentence.sectionIndex;
    if (this.isRangeMounted(sentence.range)) return;
    const content = this.view()?.renderer?.getContents().find((c) => c.index === sentence.sectionIndex);
    if (!content) return;
    this.coordinator.bindMountedSection(sentence.sectionIndex, this.prepare(sectionSentences(content.doc, sentence.sectionIndex)));
  }

  private isSectionShown(sectionIndex: number): boolean {
    return Boolean(this.view()?.renderer?.getContents().some((c) => c.index === sectionIndex));
  }

  /**
   * Opens the target's section. One navigation at a time: a target asked for
   * meanwhile is opened when this one settles, if its section is not shown by then.
   */
  private navigateToSection(target: SourceRange): void {
    const view = this.view();
    if (!view) return;
    if (this.navigatingToSection) {
      this.queuedNavigation = target;
      return;
    }
    this.isAutoNavigating = true;
    this.shouldContinue = true;
    this.followAnchor = target;
    this.navigatingToSection = true;
    const sessionId = this.coordinator.snapshot().id;
    void Promise.resolve()
      .then(() => view.goTo(target.sectionIndex))
      .then(
        () => this.followIntoSection(sessionId, target.sectionIndex),
        () => {
          this.isAutoNavigating = false;
          this.shouldContinue = false;
        },
      )
      .finally(() => {
        this.navigatingToSection = false;
        const queued = this.queuedNavigation;
        this.queuedNavigation = null;
        if (queued && this.coordinator.snapshot().id === sessionId && !this.followPaused && !this.isSectionShown(queued.sectionIndex)) {
          this.navigateToSection(queued);
        }
      });
  }

  /**
   * The section opened for the sentence being heard: its sentences get the
   * shown document's ranges and the highlight moves there, without waiting
   * for the location change (which a settling view ignores).
   */
  private followIntoSection(sessionId: string | null, sectionIndex: number): void {
    if (this.coordinator.snapshot().id !== sessionId || sessionId === null || this.followPaused) return;
    if (!this.isSectionShown(sectionIndex)) return;
    const { activeOrdinal, cursor, activeNavigation } = this.coordinator.snapshot();
    const ordinal = activeOrdinal ?? cursor;
    const sentence = this.coordinator.sourceSentence(ordinal);
    if (sentence?.sectionIndex !== sectionIndex) return;
    // The move is done: the location change it makes is no page turn of the user's.
    this.shouldContinue = false;
    this.isAutoNavigating = false;
    this.continuedPageCfi = this.currentCfi();
    this.rebindSection(sentence);
    if (activeNavigation?.target.sectionIndex === sectionIndex) this.coordinator.completeNavigation(activeNavigation.token);
    this.highlightSentence(ordinal);
  }

  /** Whether a sentence of the shown section is on the visible page. */
  private isSentenceVisible(sentence: MappedSentence): boolean {
    const range = sentence.range;
    const doc = range ? documentOfRange(range) : null;
    const frameWindow = doc?.defaultView;
    if (!range || !frameWindow) return true;
    const location = this.view()?.lastLocation?.range;
    if (location && doTtsRangesOverlap(range, location)) return true;
    if (typeof range.getBoundingClientRect !== "function") return true;
    const rect = range.getBoundingClientRect();
    const frame = frameWindow.frameElement?.getBoundingClientRect();
    const top = window.top ?? window;
    return isTtsTargetVisible({
      rect: {
        top: rect.top + (frame?.top ?? 0),
        bottom: rect.bottom + (frame?.top ?? 0),
        left: rect.left + (frame?.left ?? 0),
        right: rect.right + (frame?.left ?? 0),
      },
      viewportWidth: top.innerWidth,
      viewportHeight: top.innerHeight,
    });
  }

  private onScheduled(ordinal: number, scheduleToken: string): void {
    const sentence = this.coordinator.sourceSentence(ordinal);
    if (!sentence) return;
    // While the user is away, a sentence of another section is followed when it starts and the user is back (below).
    if (this.followPaused && this.currentSection !== null && sentence.sectionIndex !== this.currentSection) return;
    if (sentence.sectionIndex === this.currentSection && this.isSentenceVisible(sentence)) return;
    const target = sourceRangeOf(sentence);
    const navigationToken = `navigation:${scheduleToken}`;
    // Another section is opened when this sentence starts (below), not now:
    // the sentence before it is still being heard, and its highlight stays on screen.
    this.coordinator.armNavigation({ token: navigationToken, scheduleToken, target });
    this.trace?.record({ event: "NAV_REQUEST", ordinal, scheduleToken, navigationToken, sourceRange: JSON.stringify(target) });
  }

  private onAudioStart(ordinal: number, scheduleToken: string): void {
    this.setStatus("playing");
    this.host.onProgress?.(ordinal, this.coordinator.sourceLength);
    this.pollRenderSpeed();
    this.checkReadingFollow(ordinal);
    const sentence = this.coordinator.sourceSentence(ordinal);
    if (!sentence) return;
    const navigation = this.coordinator.snapshot().activeNavigation;
    const armedHere = navigation?.scheduleToken === scheduleToken ? navigation : null;
    // Whatever was armed: a sentence heard in a section not on screen takes the view there.
    if (!this.followPaused && !this.isSectionShown(sentence.sectionIndex)) {
      this.navigateToSection(sourceRangeOf(sentence));
    } else if (!this.followPaused) {
      this.rebindSection(sentence);
    }
    this.highlightSentence(ordinal);
    if (armedHere && armedHere.target.sectionIndex === this.currentSection) this.coordinator.completeNavigation(armedHere.token);
    const bound = this.coordinator.sourceSentence(ordinal) ?? sentence;
    this.host.setCheckpoint?.({ sectionIndex: bound.sectionIndex, sentenceIndex: bound.sectionSentenceIndex, sentenceText: bound.text });
    const last = this.coordinator.sourceSentence(this.coordinator.sourceLength - 1);
    if (this.coordinator.sourceLength - ordinal - 1 <= BASE_PREWARM_TRIGGER_SENTENCES_BEFORE_END || last?.sectionIndex === sentence.sectionIndex) {
      void this.prewarmNextSection();
    }
  }

  /** Appends the next linear section to the source; past the last one marks the end of the book. */
  private async prewarmNextSection(): Promise<void> {
    if (this.prewarming || this.creatingDocument) return;
    const view = this.view();
    const sessionId = this.coordinator.snapshot().id;
    if (!view || sessionId === null) return;
    const sections = view.book?.sections ?? [];
    const base = this.lastAppendedSection ?? this.currentSection ?? view.renderer?.getContents()[0]?.index;
    if (base === undefined || base === null) return;
    this.prewarming = true;
    let chain = false;
    try {
      let next = base + 1;
      while (next < sections.length && sections[next]?.linear === "no") next += 1;
      const section = sections[next];
      if (!section?.createDocument) {
        this.coordinator.markEndOfBook();
        return;
      }
      this.creatingDocument = true;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const doc = await Promise.race([
        section.createDocument(),
        new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error("prewarm createDocument timeout")), PREWARM_DOCUMENT_TIMEOUT_MS))),
      ]).finally(() => {
        clearTimeout(timer);
        this.creatingDocument = false;
      });
      if (this.coordinator.snapshot().id !== sessionId || !doc.body) return;
      const sentences = this.prepare(sectionSentences(doc, next));
      this.lastAppendedSection = next;
      if (sentences.length === 0) {
        chain = true;
        return;
      }
      this.coordinator.appendSource(sentences);
      this.host.onProgress?.(this.coordinator.snapshot().cursor, this.coordinator.sourceLength);
      if (this.coordinator.hasScheduler) this.coordinator.requestRenderPump();
      chain = this.coordinator.snapshot().cursor + TTS_WARM_SENTENCE_COUNT >= this.coordinator.sourceLength;
    } catch {
      // the section stays out of the source; the page turn or the next try may bring it
    } finally {
      this.prewarming = false;
    }
    if (chain) queueMicrotask(() => void this.prewarmNextSection());
  }

  /** The view moved on to a new section during reading: its sentences join the source (or get their shown ranges). */
  private continueOnNewPage(range: Range): void {
    const view = this.view();
    if (!view) return;
    const extract = extractSectionSentences(view, { visibleRange: range, allowSelection: false, startAtBeginning: true });
    if (!extract) return;
    const sentences = this.prepare(extract.sentences);
    this.currentSection = extract.sectionIndex;
    this.lastAppendedSection = Math.max(this.lastAppendedSection ?? extract.sectionIndex, extract.sectionIndex);
    const { activeOrdinal, cursor, activeNavigation } = this.coordinator.snapshot();
    if (this.coordinator.hasSourceSection(extract.sectionIndex)) {
      this.coordinator.bindMountedSection(extract.sectionIndex, sentences);
      if (activeNavigation) this.coordinator.completeNavigation(activeNavigation.token);
      this.highlightSentence(activeOrdinal ?? cursor);
      return;
    }
    try {
      const first = this.coordinator.appendSource(sentences);
      this.host.onProgress?.(cursor, this.coordinator.sourceLength);
      if (this.engine === "downloaded" && this.coordinator.hasScheduler) {
        this.coordinator.continueScheduler();
        this.changeVolume(this.host.settings().volume);
        this.restartRendering(first);
      } else {
        if (activeNavigation) this.coordinator.completeNavigation(activeNavigation.token);
        this.highlightSentence(activeOrdinal ?? cursor);
      }
    } catch {
      // a section before the source's end: nothing to add
    }
  }

  // ----- render speed

  /** At most every 5 s while a downloadable voice plays: the service's measured speed, and a lower speed when this one can't be kept up. */
  private pollRenderSpeed(): void {
    if (this.engine !== "downloaded") return;
    const now = this.now();
    if (now - this.lastSpeedPollAt < RENDER_SPEED_POLL_MS) return;
    this.lastSpeedPollAt = now;
    const { modelId } = this.host.settings();
    void this.host
      .invoke<number | null>("get_tts_render_speed", { modelId })
      .then((ratio) => {
        if (typeof ratio === "number" && Number.isFinite(ratio)) this.host.onRenderSpeed?.(modelId, Math.round(ratio * 100) / 100);
      })
      .catch(() => {});
  }

  // ----- trace

  private startTrace(sessionId: string): void {
    const factory = this.host.traceFactory?.();
    this.trace = factory ? new TtsTrace(factory, sessionId) : null;
    this.trace?.record({ event: "SESSION_START" });
  }

  private endTrace(reason: string): void {
    const trace = this.trace;
    this.trace = null;
    void trace?.stop(reason);
  }

  // ----- coordinator events

  private onEvent(event: TtsSessionEvent): void {
    this.trace?.observe(event, this.coordinator);
    switch (event.type) {
      case "QUEUE_READY":
        if (this.status !== "paused" && this.status !== "idle") this.setStatus("playing");
        break;
      case "BUFFERING_CHANGED":
        if (this.status !== "paused" && this.status !== "idle") this.setStatus(event.buffering ? "buffering" : "playing");
        break;
      case "SCHEDULED":
        this.onScheduled(event.ordinal, event.schedule.token);
        break;
      case "AUDIO_START":
        this.onAudioStart(event.ordinal, event.scheduleToken);
        break;
      case "AUDIO_NATURAL_END":
        if (!this.coordinator.hasScheduler && this.status === "playing") this.setStatus("buffering");
        break;
      case "RENDER_COMPLETE":
        this.host.onBuffered?.(this.coordinator.schedulerSnapshot().bufferedCount);
        break;
      case "LOCATION_CHANGED":
        this.onLocationChanged(event.cfi, event.range);
        break;
      case "PLAYBACK_COMPLETE":
        if (!this.coordinator.snapshot().endOfBookKnown) break;
        this.host.onEndReason?.("finished");
        this.coordinator.releaseScheduler();
        this.host.setCheckpoint?.(null);
        this.stopSystemVoice();
        void this.teardownSession();
        this.setStatus("idle");
        this.clearHighlight();
        this.view()?.deselect?.();
        break;
      case "PLAYBACK_ERROR":
        this.fail(event.error);
        break;
    }
  }
}
