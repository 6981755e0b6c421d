// The model of one read-aloud session: the source sentences (the book's text
// from the reading position on, growing a section at a time), a sliding window
// of per-sentence units that move through rendering, readiness, scheduling and
// playing, the cursor on the sentence now due, and the session's phase.
//
// For a downloadable voice it runs the render pump: it asks a render adapter
// for sentences ahead of the cursor within limits of count, duration and
// memory, puts the results back into reading order and feeds them to the web
// audio queue. For the system voice (and phones' native engines) it drives a
// platform adapter one sentence at a time. Subscribers learn everything as
// events. Every asynchronous result is matched against the render generation,
// the session id, the adapter and the tokens before it may change anything.
import { hashPcm16, hashTtsText, type RenderedChunk } from "./packet";
import { createSourceOrderKey, type MappedSentence, type SourceRange } from "./sentences";
import { WebAudioQueue, type AudioSchedule, type QueuedChunk } from "./webAudioQueue";

export const COMPLETED_SENTENCES_TO_RETAIN = 1;
export const SENTENCES_TO_WARM_AHEAD = 18;
export const MAX_BUFFERED_DURATION_SECONDS = 60;
export const MAX_BUFFERED_BYTES = 12_582_912;
/** A refill still running after this long lets the queue start with what it has. */
const REFILL_START_BUFFERED_MS = 250;
/**
 * A resume point this close to the end of the sentence's audio counts as the
 * end: the next sentence is read from its start instead of asking the service
 * for audio past the end, which it refuses.
 */
export const SENTENCE_END_TOLERANCE_SECONDS = 0.05;

export type TtsPhase = "IDLE" | "PRIMING" | "BUFFERING" | "PLAYING";
export type TtsUnitState = "DISCOVERED" | "RENDERING" | "READY" | "SCHEDULED" | "PLAYING" | "DONE";
export type TtsEngineKind = "downloaded" | "platform";

/** A sentence of the session's source. */
export type TtsSourceSentence = MappedSentence;

/** What makes the audio of a sentence: the voice, its settings and versions. */
export type TtsRenderSpec = Record<string, unknown>;

export interface TtsUnitDescriptor {
  ordinal: number;
  sourceOrderKey: string;
  range: SourceRange;
  sourceText: string;
  spokenText: string;
  sourceTextHash: string;
  spokenTextHash: string;
  renderSpec: TtsRenderSpec;
}

export interface TtsUnitAudio {
  pcmHash: string;
  frameCount: number;
  sampleRate: number;
  channels: number;
  durationSeconds: number;
  bytes: number;
}

/** The audio of a system or phone voice: nothing to hold but the platform's id. */
export interface TtsPlatformArtifact {
  platform: string;
  artifactId: string;
}

export interface TtsUnitSchedule extends AudioSchedule {
  canceled: boolean;
}

export interface TtsUnit extends TtsUnitDescriptor {
  state: TtsUnitState;
  renderAttempt: number;
  rateRevision: number;
  renderToken: string | null;
  audio: TtsUnitAudio | TtsPlatformArtifact | null;
  schedule: TtsUnitSchedule | null;
}

export interface TtsNavigation {
  token: string;
  scheduleToken: string;
  target: SourceRange;
}

export interface TtsSessionSnapshot {
  id: string | null;
  phase: TtsPhase;
  cursor: number;
  rateRevision: number;
  activeOrdinal: number | null;
  logicalHighlightTarget: SourceRange | null;
  locationRevision: number;
  endOfBookKnown: boolean;
  activeNavigation: TtsNavigation | null;
  window: Map<number, TtsUnit>;
}

export interface TtsSchedulerSnapshot {
  active: boolean;
  playing: boolean;
  audioTime: number | null;
  bufferedCount: number;
  bufferedDurationSeconds: number;
  bufferedBytes: number;
  pausedSentenceIndex: number | null;
  audibleSentence: { sentenceIndex: number; scheduleToken: string } | null;
  preservesPitch: boolean;
  mediaPaused: boolean;
  mediaReadyState: number;
}

export type TtsSessionEvent =
  | { type: "STATE_CHANGED"; snapshot: TtsSessionSnapshot }
  | { type: "SOURCE_EMIT"; ordinal: number; descriptor: TtsUnitDescriptor }
  | { type: "RENDER_REQUEST"; ordinal: number; renderToken: string; rateRevision: number; descriptor: TtsUnitDescriptor }
  | {
      type: "RENDER_COMPLETE";
      ordinal: number;
      renderToken: string;
      rateRevision: number;
      pcmHash: string;
      chunk: QueuedChunk;
      renderSpec: TtsRenderSpec;
    }
  | { type: "SCHEDULED"; ordinal: number; schedule: AudioSchedule }
  | { type: "AUDIO_START"; ordinal: number; scheduleToken: string; text: string }
  | { type: "AUDIO_NATURAL_END"; ordinal: number; scheduleToken: string }
  | { type: "AUDIO_CANCEL"; ordinal: number; scheduleToken: string }
  | { type: "QUEUE_READY" }
  | { type: "BUFFERING_CHANGED"; buffering: boolean }
  | { type: "PLAYBACK_COMPLETE" }
  | { type: "PLAYBACK_ERROR"; error: Error }
  | { type: "LOCATION_CHANGED"; revision: number; cfi: string | null; range: Range | null };

export type TtsSessionListener = (event: TtsSessionEvent) => void;

/** A rendered sentence as the render adapter answers it. */
export interface TtsRenderedSentence extends RenderedChunk {
  playbackRate: number;
  sourceOffsetSeconds: number;
}

/** Renders sentences of a downloadable voice (the service behind it). */
export interface TtsRenderAdapter {
  prepareRenderSpec(): Promise<TtsRenderSpec> | TtsRenderSpec;
  render(request: {
    sessionId: string;
    ordinal: number;
    sentence: TtsSourceSentence;
    renderToken: string;
    rateRevision: number;
    renderSpec: TtsRenderSpec;
  }): Promise<TtsRenderedSentence>;
  cancel(): void;
  /** Appends the next section to the source, when there is one. */
  refillSource(): Promise<unknown>;
  maxConcurrency?: number;
}

/** Speaks sentences one at a time with a platform voice. */
export interface TtsPlatformAdapter {
  renderSpec(): TtsRenderSpec;
  speak(request: { ordinal: number; sentence: TtsSourceSentence; scheduleToken: string; resume: boolean }): Promise<unknown> | unknown;
  stop(): void;
  refillSource(): Promise<unknown>;
}

export interface TtsPlayOptions {
  engine: TtsEngineKind | (string & {});
  source: readonly TtsSourceSentence[];
  volume?: number;
  bufferThreshold?: number;
  audioContextFactory?: () => AudioContext;
  adapter?: TtsPlatformAdapter;
  /** The queue's audio output waits for `activateScheduler`, so that other work can go out first. */
  deferActivation?: boolean;
}

interface RenderPump {
  generation: number;
  adapter: TtsRenderAdapter;
  renderSpec: TtsRenderSpec;
  next: number;
  deliver: number;
  maxConcurrency: number;
  ahead: number;
  inFlight: number;
  finished: Map<number, QueuedChunk & { renderToken: string; pcmHash: string; rateRevision: number }>;
  refilling: boolean;
}

const PLATFORM_ARTIFACT = "native-os";

function toError(value: unknown): Error {
  if (value instanceof Error) return value;
  return new Error(typeof value === "string" ? value : String(value));
}

let sessionCounter = 0;

function newSessionId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  return uuid ? `tts-session-${uuid}` : `tts-session-${Date.now()}-${++sessionCounter}`;
}

function sourceRangeOf(sentence: TtsSourceSentence): SourceRange {
  return { sectionIndex: sentence.sectionIndex, startOffset: sentence.startOffset, endOffset: sentence.endOffset };
}

function isGoodAudio(audio: TtsUnitAudio): boolean {
  return (
    typeof audio.pcmHash === "string" &&
    audio.pcmHash.length > 0 &&
    Number.isInteger(audio.frameCount) &&
    audio.frameCount > 0 &&
    Number.isFinite(audio.sampleRate) &&
    audio.sampleRate > 0 &&
    audio.channels === 1 &&
    Number.isFinite(audio.durationSeconds) &&
    audio.durationSeconds > 0 &&
    audio.bytes === 2 * audio.frameCount
  );
}

export class TtsSessionCoordinator {
  private listeners = new Set<TtsSessionListener>();
  private sessionId: string | null = null;
  private phase: TtsPhase = "IDLE";
  private cursor = 0;
  private rateRevision = 0;
  private playbackRate = 1;
  private activeOrdinal: number | null = null;
  private activeScheduleToken: string | null = null;
  private locationRevision = 0;
  private endOfBookKnown = false;
  private activeNavigation: TtsNavigation | null = null;
  private units = new Map<number, TtsUnit>();
  private sourceSentences: TtsSourceSentence[] = [];
  private scheduler: WebAudioQueue | null = null;
  private completedPlaybackSeconds = 0;
  private schedulerBufferThreshold = 2;
  private renderGeneration = 0;
  private pump: RenderPump | null = null;
  private renderAdapter: TtsRenderAdapter | null = null;
  private platformAdapter: TtsPlatformAdapter | null = null;
  private activePlatformSchedule: { ordinal: number; token: string } | null = null;
  private platformScheduleNumber = 1;

  // ----- subscribers

  /** Listens to the session's events; the listener gets the current state at once. */
  subscribe(listener: TtsSessionListener): () => void {
    this.listeners.add(listener);
    listener({ type: "STATE_CHANGED", snapshot: this.snapshot() });
    return () => {
      this.listeners.delete(listener);
    };
  }

  private publish(event: TtsSessionEvent): void {
    for (const listener of [...this.listeners]) listener(event);
  }

  private publishState(): void {
    this.publish({ type: "STATE_CHANGED", snapshot: this.snapshot() });
  }

  // ----- session

  get sentencesToWarmAhead(): number {
    return Math.ceil(SENTENCES_TO_WARM_AHEAD * this.playbackRate);
  }

  snapshot(): TtsSessionSnapshot {
    const active = this.activeOrdinal === null ? undefined : this.units.get(this.activeOrdinal);
    return {
      id: this.sessionId,
      phase: this.phase,
      cursor: this.cursor,
      rateRevision: this.rateRevision,
      activeOrdinal: this.activeOrdinal,
      logicalHighlightTarget: active ? { ...active.range } : null,
      locationRevision: this.locationRevision,
      endOfBookKnown: this.endOfBookKnown,
      activeNavigation: this.activeNavigation ? { ...this.activeNavigation, target: { ...this.activeNavigation.target } } : null,
      window: new Map([...this.units].map(([ordinal, unit]) => [ordinal, { ...unit }])),
    };
  }

  /** Starts a session on `source`, stopping any running one; answers the session id. */
  start(source: readonly TtsSourceSentence[]): string {
    if (this.sessionId !== null) this.stop();
    this.resetSession(newSessionId(), "PRIMING");
    this.sourceSentences = [...source];
    this.publishState();
    return this.sessionId!;
  }

  stop(): void {
    this.resetSession(null, "IDLE");
    this.sourceSentences = [];
    this.releaseScheduler();
    this.publishState();
  }

  private resetSession(id: string | null, phase: TtsPhase): void {
    this.sessionId = id;
    this.phase = phase;
    this.cursor = 0;
    this.rateRevision = 0;
    this.locationRevision = 0;
    this.activeOrdinal = null;
    this.activeScheduleToken = null;
    this.activeNavigation = null;
    this.endOfBookKnown = false;
    this.cancelDownloadedRendering();
    this.platformAdapter?.stop();
    this.platformAdapter = null;
    this.activePlatformSchedule = null;
    this.units.clear();
  }

  /**
   * Starts a session. A downloadable voice gets a new audio queue, activated at
   * once unless `deferActivation`; a platform voice starts speaking the first
   * sentence in a microtask.
   */
  play({ engine, source, volume = 1, bufferThreshold = 2, audioContextFactory, adapter, deferActivation = false }: TtsPlayOptions): string {
    const id = this.start(source);
    if (engine === "downloaded") {
      this.schedulerBufferThreshold = bufferThreshold;
      this.scheduler = this.createScheduler({ bufferThreshold, audioContextFactory, volume });
      if (!deferActivation) this.scheduler.activate();
    } else {
      queueMicrotask(() => {
        if (this.sessionId === id && adapter) void this.beginPlatformPlayback(0, adapter);
      });
    }
    return id;
  }

  private createScheduler(options: { bufferThreshold: number; audioContextFactory?: () => AudioContext; volume: number }) {
    let queue: WebAudioQueue;
    const current = () => this.scheduler === queue;
    queue = new WebAudioQueue(
      {
        onSentenceScheduled: (ordinal, schedule) => {
          if (current() && this.scheduled(ordinal, schedule)) this.publish({ type: "SCHEDULED", ordinal, schedule });
        },
        onSentenceStart: (ordinal, text, token) => {
          if (!current() || !this.audioStarted(ordinal, token)) return false;
          this.publish({ type: "AUDIO_START", ordinal, scheduleToken: token, text });
          return true;
        },
        onSentenceEnd: (ordinal, token) => {
          if (!current() || !this.naturalEnd(ordinal, token)) return;
          this.publish({ type: "AUDIO_NATURAL_END", ordinal, scheduleToken: token });
          this.pumpStep();
        },
        onSentenceCancel: (ordinal, token) => {
          if (current() && this.audioCancelled(ordinal, token)) this.publish({ type: "AUDIO_CANCEL", ordinal, scheduleToken: token });
        },
        onQueueReady: () => {
          if (!current()) return;
          queue.play();
          this.publish({ type: "QUEUE_READY" });
        },
        onBufferingChange: (buffering) => {
          if (!current()) return;
          if (buffering) this.buffering();
          this.publish({ type: "BUFFERING_CHANGED", buffering });
        },
        onComplete: () => {
          if (current()) this.publish({ type: "PLAYBACK_COMPLETE" });
        },
        onError: (error) => {
          if (current()) this.publish({ type: "PLAYBACK_ERROR", error });
        },
      },
      { bufferThreshold: options.bufferThreshold, audioContextFactory: options.audioContextFactory, scheduleHorizon: 2, volume: options.volume },
    );
    return queue;
  }

  /** The reader's location changed during a session; answers the new location revision. */
  locationChanged({ cfi, range }: { cfi: string | null; range: Range | null }): number {
    if (this.sessionId === null) return this.locationRevision;
    this.locationRevision += 1;
    this.publishState();
    this.publish({ type: "LOCATION_CHANGED", revision: this.locationRevision, cfi, range });
    return this.locationRevision;
  }

  markEndOfBook(): void {
    if (this.sessionId === null) return;
    this.endOfBookKnown = true;
    this.publishState();
    this.pumpStep();
  }

  // ----- navigation

  armNavigation(navigation: TtsNavigation): boolean {
    if (this.activeNavigation || this.sessionId === null) return false;
    const unit = [...this.units.values()].find(
      (u) => u.schedule && u.schedule.token === navigation.scheduleToken && !u.schedule.canceled,
    );
    const target = navigation.target;
    if (
      !unit ||
      unit.range.sectionIndex !== target.sectionIndex ||
      unit.range.startOffset !== target.startOffset ||
      unit.range.endOffset !== target.endOffset
    ) {
      return false;
    }
    this.activeNavigation = { ...navigation, target: { ...target } };
    this.publishState();
    return true;
  }

  completeNavigation(token: string): boolean {
    if (this.activeNavigation?.token !== token) return false;
    this.activeNavigation = null;
    this.publishState();
    return true;
  }

  cancelNavigation(scheduleToken: string): boolean {
    if (this.activeNavigation?.scheduleToken !== scheduleToken) return false;
    this.activeNavigation = null;
    this.publishState();
    return true;
  }

  // ----- source

  get sourceLength(): number {
    return this.sourceSentences.length;
  }

  sourceSentence(ordinal: number): TtsSourceSentence | undefined {
    return this.sourceSentences[ordinal];
  }

  sourceTexts(): string[] {
    return this.sourceSentences.map((s) => s.text);
  }

  replaceSource(sentences: readonly TtsSourceSentence[]): void {
    this.sourceSentences = [...sentences];
  }

  /**
   * Appends sentences after the source; answers the previous length. Throws
   * "TTS source must be appended in document order" for a sentence before the
   * source's end.
   */
  appendSource(sentences: readonly TtsSourceSentence[]): number {
    const previousLength = this.sourceSentences.length;
    let last = this.sourceSentences[previousLength - 1];
    for (const sentence of sentences) {
      if (
        last &&
        (sentence.sectionIndex < last.sectionIndex ||
          (sentence.sectionIndex === last.sectionIndex && sentence.startOffset < last.endOffset))
      ) {
        throw new Error("TTS source must be appended in document order");
      }
      last = sentence;
    }
    this.sourceSentences.push(...sentences);
    return previousLength;
  }

  /**
   * Gives the source sentences of a section the ranges of its newly shown
   * document (matched by position in the section and text); answers whether any changed.
   */
  bindMountedSection(sectionIndex: number, sentences: readonly TtsSourceSentence[]): boolean {
    const byIndex = new Map(sentences.map((s) => [s.sectionSentenceIndex, s]));
    let changed = false;
    this.sourceSentences = this.sourceSentences.map((sentence) => {
      if (sentence.sectionIndex !== sectionIndex) return sentence;
      const mounted = byIndex.get(sentence.sectionSentenceIndex);
      if (!mounted || mounted.text !== sentence.text || mounted.range === sentence.range) return sentence;
      changed = true;
      return { ...sentence, range: mounted.range };
    });
    return changed;
  }

  hasSourceSection(sectionIndex: number): boolean {
    return this.sourceSentences.some((s) => s.sectionIndex === sectionIndex);
  }

  firstSourceOrdinalInSection(sectionIndex: number): number {
    return this.sourceSentences.findIndex((s) => s.sectionIndex === sectionIndex);
  }

  private descriptorFor(ordinal: number, sentence: TtsSourceSentence, renderSpec: TtsRenderSpec): TtsUnitDescriptor {
    const range = sourceRangeOf(sentence);
    const hash = hashTtsText(sentence.text);
    return {
      ordinal,
      sourceOrderKey: createSourceOrderKey(range),
      range,
      sourceText: sentence.text,
      spokenText: sentence.text,
      sourceTextHash: hash,
      spokenTextHash: hash,
      renderSpec,
    };
  }

  // ----- unit transitions (each answers whether it was accepted)

  private inWindow(ordinal: number): boolean {
    return ordinal >= this.cursor - COMPLETED_SENTENCES_TO_RETAIN && ordinal <= this.cursor + this.sentencesToWarmAhead;
  }

  discover(descriptor: TtsUnitDescriptor): boolean {
    const { ordinal } = descriptor;
    if (this.sessionId === null || !this.inWindow(ordinal)) return false;
    const existing = this.units.get(ordinal);
    if (existing) {
      return (
        existing.sourceOrderKey === descriptor.sourceOrderKey &&
        existing.sourceTextHash === descriptor.sourceTextHash &&
        existing.spokenTextHash === descriptor.spokenTextHash
      );
    }
    const before = this.units.get(ordinal - 1);
    const after = this.units.get(ordinal + 1);
    if (ordinal !== this.cursor && !before) return false;
    if (before && before.sourceOrderKey >= descriptor.sourceOrderKey) return false;
    if (after && after.sourceOrderKey <= descriptor.sourceOrderKey) return false;
    this.units.set(ordinal, {
      ...descriptor,
      state: "DISCOVERED",
      renderAttempt: 0,
      rateRevision: this.rateRevision,
      renderToken: null,
      audio: null,
      schedule: null,
    });
    this.publishState();
    return true;
  }

  rendering(ordinal: number, token: string, renderSpec?: TtsRenderSpec): boolean {
    const unit = this.units.get(ordinal);
    if (!unit || ordinal < this.cursor) return false;
    unit.state = "RENDERING";
    unit.renderToken = token;
    unit.renderAttempt += 1;
    unit.rateRevision = this.rateRevision;
    if (renderSpec) unit.renderSpec = renderSpec;
    unit.audio = null;
    unit.schedule = null;
    this.publishState();
    return true;
  }

  ready(ordinal: number, token: string, audio: TtsUnitAudio): boolean {
    const unit = this.units.get(ordinal);
    if (!unit || unit.state !== "RENDERING" || unit.renderToken !== token || unit.rateRevision !== this.rateRevision) return false;
    if (!isGoodAudio(audio)) return false;
    unit.state = "READY";
    unit.audio = { ...audio };
    this.publishState();
    return true;
  }

  platformReady(ordinal: number, token: string, artifact: TtsPlatformArtifact): boolean {
    const unit = this.units.get(ordinal);
    if (!unit || unit.state !== "RENDERING" || unit.renderToken !== token || unit.rateRevision !== this.rateRevision) return false;
    if (artifact.platform !== PLATFORM_ARTIFACT || !artifact.artifactId) return false;
    unit.state = "READY";
    unit.audio = { ...artifact };
    this.publishState();
    return true;
  }

  scheduled(ordinal: number, schedule: AudioSchedule): boolean {
    const unit = this.units.get(ordinal);
    if (!unit || unit.state !== "READY" || !unit.audio) return false;
    if (!schedule.token || !Number.isFinite(schedule.startAt) || !Number.isFinite(schedule.endAt)) return false;
    if (!(schedule.startAt < schedule.endAt)) return false;
    unit.state = "SCHEDULED";
    unit.schedule = { token: schedule.token, startAt: schedule.startAt, endAt: schedule.endAt, canceled: false };
    this.publishState();
    return true;
  }

  schedulePlatform(ordinal: number, token: string): boolean {
    return this.scheduled(ordinal, { token, startAt: 0, endAt: 1 });
  }

  audioStarted(ordinal: number, token: string): boolean {
    const unit = this.units.get(ordinal);
    if (ordinal !== this.cursor || !unit || unit.state !== "SCHEDULED" || this.activeOrdinal !== null) return false;
    if (!unit.schedule || unit.schedule.token !== token || unit.schedule.canceled) return false;
    unit.state = "PLAYING";
    this.activeOrdinal = ordinal;
    this.activeScheduleToken = token;
    this.phase = "PLAYING";
    this.publishState();
    return true;
  }

  audioCancelled(ordinal: number, token: string): boolean {
    const unit = this.units.get(ordinal);
    if (!unit || (unit.state !== "SCHEDULED" && unit.state !== "PLAYING")) return false;
    if (!unit.schedule || unit.schedule.token !== token || unit.schedule.canceled) return false;
    unit.state = "READY";
    unit.schedule.canceled = true;
    if (this.activeNavigation?.scheduleToken === token) this.activeNavigation = null;
    if (this.activeOrdinal === ordinal) {
      this.activeOrdinal = null;
      this.activeScheduleToken = null;
      this.phase = "BUFFERING";
    }
    this.publishState();
    return true;
  }

  naturalEnd(ordinal: number, token: string): boolean {
    const unit = this.units.get(ordinal);
    if (ordinal !== this.cursor || this.activeOrdinal !== ordinal || !unit || unit.state !== "PLAYING") return false;
    if (this.activeScheduleToken !== token || !unit.schedule || unit.schedule.token !== token || unit.schedule.canceled) return false;
    unit.state = "DONE";
    if (this.activeNavigation?.scheduleToken === token) this.activeNavigation = null;
    this.activeOrdinal = null;
    this.activeScheduleToken = null;
    this.advanceCursor();
    this.publishState();
    return true;
  }

  buffering(): boolean {
    if (this.sessionId === null || this.activeOrdinal !== null) return false;
    this.phase = "BUFFERING";
    this.publishState();
    return true;
  }

  /** Moves the cursor past a finished sentence and lets go of units outside the window. */
  private advanceCursor(): void {
    this.cursor += 1;
    this.phase = this.units.get(this.cursor)?.state === "SCHEDULED" ? "PLAYING" : "BUFFERING";
    for (const ordinal of [...this.units.keys()]) if (!this.inWindow(ordinal)) this.units.delete(ordinal);
  }

  // ----- the render pump (downloadable voices)

  /**
   * Renders from `startIndex` on with the adapter. Throws "TTS downloaded
   * session is not active" without a session or an audio queue.
   */
  async startDownloadedRendering({ startIndex, adapter }: { startIndex: number; adapter: TtsRenderAdapter }): Promise<void> {
    if (this.sessionId === null || !this.scheduler) throw new Error("TTS downloaded session is not active");
    this.cancelDownloadedRendering();
    const generation = this.renderGeneration;
    const sessionId = this.sessionId;
    this.renderAdapter = adapter;
    const renderSpec = await adapter.prepareRenderSpec();
    if (generation !== this.renderGeneration || sessionId !== this.sessionId) return;
    const maxConcurrency = Math.max(1, adapter.maxConcurrency ?? 1);
    this.pump = {
      generation,
      adapter,
      renderSpec,
      next: startIndex,
      deliver: startIndex,
      maxConcurrency,
      ahead: Math.max(this.sentencesToWarmAhead, 2 * maxConcurrency),
      inFlight: 0,
      finished: new Map(),
      refilling: false,
    };
    this.pumpStep();
  }

  /** Abandons every render under way: their results and failures are dropped. */
  cancelDownloadedRendering(): void {
    this.renderGeneration += 1;
    this.pump = null;
    const adapter = this.renderAdapter;
    this.renderAdapter = null;
    adapter?.cancel();
  }

  requestRenderPump(): void {
    this.pumpStep();
  }

  private pumpIsCurrent(pump: RenderPump, sessionId: string | null): boolean {
    return this.pump === pump && pump.generation === this.renderGeneration && sessionId === this.sessionId && sessionId !== null;
  }

  private pumpStep(): void {
    const pump = this.pump;
    const sessionId = this.sessionId;
    const queue = this.scheduler;
    if (!pump || !queue || !this.pumpIsCurrent(pump, sessionId)) return;
    if (pump.next >= this.sourceSentences.length && pump.inFlight === 0) {
      if (this.endOfBookKnown) queue.markComplete();
      else if (!pump.refilling) this.refill(pump, sessionId, queue);
      return;
    }
    while (pump.inFlight < pump.maxConcurrency && pump.next < this.sourceSentences.length) {
      const ordinal = pump.next;
      if (ordinal > this.cursor + pump.ahead) return;
      const priming = this.phase === "PRIMING" && queue.bufferedCount < this.schedulerBufferThreshold;
      if (
        ordinal > this.cursor + 1 &&
        !priming &&
        (queue.bufferedDurationSeconds >= MAX_BUFFERED_DURATION_SECONDS || queue.bufferedBytes >= MAX_BUFFERED_BYTES)
      ) {
        return;
      }
      const sentence = this.sourceSentences[ordinal];
      if (!sentence?.text) return;
      const descriptor = this.descriptorFor(ordinal, sentence, pump.renderSpec);
      const isNew = !this.units.has(ordinal);
      if (!this.discover(descriptor)) return;
      if (isNew) this.publish({ type: "SOURCE_EMIT", ordinal, descriptor });
      const rateRevision = this.rateRevision;
      const renderToken = `${sessionId}:${rateRevision}:${ordinal}:${pump.generation}`;
      if (!this.rendering(ordinal, renderToken, pump.renderSpec)) return;
      this.publish({ type: "RENDER_REQUEST", ordinal, renderToken, rateRevision, descriptor });
      pump.next += 1;
      pump.inFlight += 1;
      pump.adapter
        .render({ sessionId: sessionId!, ordinal, sentence, renderToken, rateRevision, renderSpec: pump.renderSpec })
        .then(
          (rendered) => {
            if (!this.pumpIsCurrent(pump, sessionId)) return;
            this.renderFinished(pump, queue, ordinal, renderToken, rateRevision, rendered);
          },
          (error: unknown) => {
            if (!this.pumpIsCurrent(pump, sessionId)) return;
            this.publish({ type: "PLAYBACK_ERROR", error: toError(error) });
          },
        )
        .finally(() => {
          pump.inFlight -= 1;
          this.pumpStep();
        });
    }
  }

  private renderFinished(
    pump: RenderPump,
    queue: WebAudioQueue,
    ordinal: number,
    renderToken: string,
    rateRevision: number,
    rendered: TtsRenderedSentence,
  ): void {
    const samples = rendered.samples;
    const pcmHash = hashPcm16(samples);
    const audio: TtsUnitAudio = {
      pcmHash,
      frameCount: samples.length,
      sampleRate: rendered.sampleRate,
      channels: 1,
      durationSeconds: samples.length / rendered.sampleRate,
      bytes: 2 * samples.length,
    };
    if (!this.ready(ordinal, renderToken, audio)) return;
    pump.finished.set(ordinal, { ...rendered, sentenceIndex: ordinal, renderToken, pcmHash, rateRevision });
    for (let chunk = pump.finished.get(pump.deliver); chunk; chunk = pump.finished.get(pump.deliver)) {
      pump.finished.delete(pump.deliver);
      const { renderToken: token, pcmHash: hash, rateRevision: revision, ...queued } = chunk;
      queue.addChunk(queued);
      this.publish({
        type: "RENDER_COMPLETE",
        ordinal: pump.deliver,
        renderToken: token,
        rateRevision: revision,
        pcmHash: hash,
        chunk: queued,
        renderSpec: pump.renderSpec,
      });
      pump.deliver += 1;
      if (!this.pumpIsCurrent(pump, this.sessionId)) return;
    }
    if (!this.endOfBookKnown && pump.deliver >= this.sourceSentences.length && pump.inFlight <= 1) queue.startBuffered();
  }

  private refill(pump: RenderPump, sessionId: string | null, queue: WebAudioQueue): void {
    pump.refilling = true;
    const lengthBefore = this.sourceSentences.length;
    let settled = false;
    const timer = setTimeout(() => {
      if (!settled && this.pumpIsCurrent(pump, sessionId) && pump.inFlight === 0 && this.sourceSentences.length === lengthBefore) {
        queue.startBuffered();
      }
    }, REFILL_START_BUFFERED_MS);
    const done = () => {
      settled = true;
      clearTimeout(timer);
      pump.refilling = false;
      if (!this.pumpIsCurrent(pump, sessionId)) return;
      if (this.sourceSentences.length > lengthBefore || this.endOfBookKnown) this.pumpStep();
      else queue.startBuffered();
    };
    Promise.resolve()
      .then(() => pump.adapter.refillSource())
      .then(done, done);
  }

  // ----- rate and voice changes (downloadable voices)

  setPlaybackRate(rate: number): void {
    this.playbackRate = Number.isFinite(rate) && rate > 0 ? rate : 1;
  }

  /** Confirms the start of a sentence that is already sounding, should its start report still be due. */
  private confirmAudibleStart(queue: WebAudioQueue): void {
    const audible = queue.audibleSentence;
    if (audible) this.audioStarted(audible.sentenceIndex, audible.scheduleToken);
  }

  /** Sends every unit from `barrier` on back to DISCOVERED under a new rate revision. */
  private invalidateFrom(barrier: number): void {
    this.rateRevision += 1;
    for (const [ordinal, unit] of this.units) {
      if (ordinal < barrier) continue;
      unit.state = "DISCOVERED";
      unit.renderToken = null;
      unit.audio = null;
      unit.schedule = null;
      unit.rateRevision = this.rateRevision;
    }
    this.publishState();
  }

  /**
   * A new voice for the sentences not yet sounding. The sentence that is
   * audible (or paused at the cursor) keeps its audio and the barrier is the
   * sentence after it; otherwise the barrier is the cursor. The caller renders
   * again from the barrier.
   */
  applyDownloadedVoiceChange(paused: boolean): { barrier: number; rateRevision: number } {
    const queue = this.scheduler;
    if (!queue || !this.renderAdapter) return { barrier: this.cursor, rateRevision: this.rateRevision };
    this.confirmAudibleStart(queue);
    const audible = queue.audibleSentence !== null;
    this.cancelDownloadedRendering();
    const keepCursorAudio = audible || (paused && queue.pauseState?.sentenceIndex === this.cursor);
    // The queue lets go of the later sentences first, so that their cancellations
    // reach the units (and any navigation armed for them) before they are reset.
    if (keepCursorAudio) queue.retainSentenceAndDropFuture(this.cursor);
    else queue.clearQueuedAudio({ preservePause: paused });
    const barrier = keepCursorAudio ? this.cursor + 1 : this.cursor;
    this.invalidateFrom(barrier);
    return { barrier, rateRevision: this.rateRevision };
  }

  /**
   * A new playback rate: the queued audio goes, and the caller renders again
   * from the cursor, the cursor's sentence from the point reached
   * (`offsetSeconds`, in seconds of the sentence as spoken). When that point is
   * within 50 ms of the sentence's end, the sentence counts as heard and the
   * next one is read from its start.
   */
  applyDownloadedRateChange(paused: boolean): { barrier: number; rateRevision: number; offsetSeconds: number } {
    const queue = this.scheduler;
    if (!queue || !this.renderAdapter) return { barrier: this.cursor, rateRevision: this.rateRevision, offsetSeconds: 0 };
    this.confirmAudibleStart(queue);
    const position = queue.sourcePositionSeconds(this.cursor) ?? 0;
    const end = queue.sourceEndSeconds(this.cursor);
    this.cancelDownloadedRendering();
    queue.clearQueuedAudio({ preservePause: paused });
    let offsetSeconds = position;
    if (end !== null && position >= end - SENTENCE_END_TOLERANCE_SECONDS) {
      this.finishCursorSentence();
      offsetSeconds = 0;
    }
    this.invalidateFrom(this.cursor);
    return { barrier: this.cursor, rateRevision: this.rateRevision, offsetSeconds };
  }

  /** The cursor's sentence was heard to its end without its end report: move past it. */
  private finishCursorSentence(): void {
    const unit = this.units.get(this.cursor);
    if (unit) unit.state = "DONE";
    if (this.activeOrdinal === this.cursor) {
      this.activeOrdinal = null;
      this.activeScheduleToken = null;
    }
    this.advanceCursor();
    this.publishState();
  }

  // ----- the audio queue, passed through

  setSchedulerVolume(volume: number): void {
    this.scheduler?.setVolume(volume);
  }

  scheduleAudioClockCallback(time: number, callback: () => void): () => void {
    if (!this.scheduler) throw new Error("TTS downloaded-audio queue is not active");
    return this.scheduler.scheduleAudioClockCallback(time, callback);
  }

  enqueueRenderedSentence(chunk: QueuedChunk): boolean {
    if (!this.scheduler || this.sessionId === null) return false;
    this.scheduler.addChunk(chunk);
    return true;
  }

  markSchedulerComplete(): void {
    this.scheduler?.markComplete();
  }

  pauseScheduler(): void {
    this.scheduler?.pause();
  }

  resumeScheduler(): void {
    this.scheduler?.resume();
  }

  clearScheduledAudio(options?: { preservePause?: boolean }): void {
    this.scheduler?.clearQueuedAudio(options);
  }

  retainCursorAudioAndDropFuture(): void {
    this.scheduler?.retainSentenceAndDropFuture(this.cursor);
  }

  continueScheduler(): void {
    this.scheduler?.continueWithMoreAudio();
  }

  stopScheduler(): void {
    this.scheduler?.stop();
  }

  /** Starts the audio output of a queue made with `deferActivation`. */
  activateScheduler(): void {
    this.scheduler?.activate();
  }

  /** Closes the audio queue, keeping the seconds it played. */
  releaseScheduler(): void {
    const queue = this.scheduler;
    if (!queue) return;
    this.completedPlaybackSeconds += queue.playedSeconds;
    this.scheduler = null;
    queue.clear();
  }

  /** Seconds of downloaded-voice audio played over this coordinator's life. */
  get playedSeconds(): number {
    return this.completedPlaybackSeconds + (this.scheduler?.playedSeconds ?? 0);
  }

  get hasScheduler(): boolean {
    return this.scheduler !== null;
  }

  schedulerSnapshot(): TtsSchedulerSnapshot {
    const queue = this.scheduler;
    if (!queue) {
      return {
        active: false,
        playing: false,
        audioTime: null,
        bufferedCount: 0,
        bufferedDurationSeconds: 0,
        bufferedBytes: 0,
        pausedSentenceIndex: null,
        audibleSentence: null,
        preservesPitch: true,
        mediaPaused: true,
        mediaReadyState: 0,
      };
    }
    return {
      active: true,
      playing: queue.playing,
      audioTime: queue.audioTime,
      bufferedCount: queue.bufferedCount,
      bufferedDurationSeconds: queue.bufferedDurationSeconds,
      bufferedBytes: queue.bufferedBytes,
      pausedSentenceIndex: queue.pauseState?.sentenceIndex ?? null,
      audibleSentence: queue.audibleSentence,
      preservesPitch: queue.preservesPitch,
      mediaPaused: queue.mediaPaused,
      mediaReadyState: queue.mediaReadyState,
    };
  }

  // ----- platform voices, one sentence at a time

  async beginPlatformPlayback(ordinal: number, adapter: TtsPlatformAdapter): Promise<void> {
    if (this.platformAdapter && this.platformAdapter !== adapter) this.platformAdapter.stop();
    this.platformAdapter = adapter;
    this.activePlatformSchedule = null;
    await this.speakPlatformOrdinal(ordinal);
  }

  async speakPlatformOrdinal(ordinal: number, { resume = false }: { resume?: boolean } = {}): Promise<void> {
    const adapter = this.platformAdapter;
    const sessionId = this.sessionId;
    if (!adapter || sessionId === null) return;
    const sentence = this.sourceSentences[ordinal];
    if (!sentence) {
      if (this.endOfBookKnown) {
        this.publish({ type: "PLAYBACK_COMPLETE" });
        return;
      }
      const lengthBefore = this.sourceSentences.length;
      try {
        await adapter.refillSource();
      } catch {
        // a failed refill leaves the source as it is
      }
      if (this.sessionId !== sessionId || this.platformAdapter !== adapter) return;
      if (this.sourceSentences.length > lengthBefore || this.endOfBookKnown) await this.speakPlatformOrdinal(ordinal, { resume });
      return;
    }
    const descriptor = this.descriptorFor(ordinal, sentence, adapter.renderSpec());
    const isNew = !this.units.has(ordinal);
    if (!this.discover(descriptor)) return;
    if (isNew) this.publish({ type: "SOURCE_EMIT", ordinal, descriptor });
    const renderToken = `platform-render:${this.rateRevision}:${ordinal}`;
    if (!this.rendering(ordinal, renderToken)) return;
    if (!this.platformReady(ordinal, renderToken, { platform: PLATFORM_ARTIFACT, artifactId: renderToken })) return;
    const scheduleToken = `platform-schedule:${this.platformScheduleNumber++}`;
    if (!this.schedulePlatform(ordinal, scheduleToken)) return;
    this.activePlatformSchedule = { ordinal, token: scheduleToken };
    this.publish({ type: "SCHEDULED", ordinal, schedule: { token: scheduleToken, startAt: 0, endAt: 1 } });
    try {
      await adapter.speak({ ordinal, sentence, scheduleToken, resume });
    } catch (error) {
      if (this.sessionId === sessionId && this.platformAdapter === adapter) {
        this.publish({ type: "PLAYBACK_ERROR", error: toError(error) });
      }
    }
  }

  platformAudioStarted(ordinal: number): boolean {
    const active = this.activePlatformSchedule;
    if (!active || active.ordinal !== ordinal || !this.audioStarted(ordinal, active.token)) return false;
    const text = this.sourceSentences[ordinal]?.text ?? "";
    this.publish({ type: "AUDIO_START", ordinal, scheduleToken: active.token, text });
    return true;
  }

  platformAudioEnded(ordinal: number): boolean {
    const active = this.activePlatformSchedule;
    if (!active || active.ordinal !== ordinal || !this.naturalEnd(ordinal, active.token)) return false;
    this.publish({ type: "AUDIO_NATURAL_END", ordinal, scheduleToken: active.token });
    this.activePlatformSchedule = null;
    void this.speakPlatformOrdinal(this.cursor);
    return true;
  }

  /** A phone's player finished a sentence whose schedule was already cancelled: count it as heard. */
  platformAudioCompletedAfterCancel(ordinal: number): boolean {
    if (this.sessionId === null || this.activePlatformSchedule || ordinal !== this.cursor || this.activeOrdinal !== null) return false;
    const unit = this.units.get(ordinal);
    if (!unit || unit.state !== "READY" || !unit.schedule?.canceled) return false;
    unit.state = "DONE";
    const token = unit.schedule.token;
    this.advanceCursor();
    this.publishState();
    this.publish({ type: "AUDIO_NATURAL_END", ordinal, scheduleToken: token });
    void this.speakPlatformOrdinal(this.cursor);
    return true;
  }

  resumePlatformPlayback(): Promise<void> {
    return this.speakPlatformOrdinal(this.cursor, { resume: true });
  }

  platformAudioError(error: unknown): void {
    this.publish({ type: "PLAYBACK_ERROR", error: toError(error) });
  }

  /** Cancels the sentence being spoken and stops the platform voice; answers whether one was active. */
  cancelPlatformSpeech(): boolean {
    const adapter = this.platformAdapter;
    if (!adapter) return false;
    const active = this.activePlatformSchedule;
    this.activePlatformSchedule = null;
    if (active && this.audioCancelled(active.ordinal, active.token)) {
      this.publish({ type: "AUDIO_CANCEL", ordinal: active.ordinal, scheduleToken: active.token });
    }
    adapter.stop();
    return true;
  }
}
