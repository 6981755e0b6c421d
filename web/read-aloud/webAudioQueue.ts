// Gapless playback of rendered sentences through the web view's audio graph.
// Sentences arrive decoded and in reading order; each becomes a one-channel
// buffer, and at most `scheduleHorizon` of them sit on the audio clock at a
// time, each starting at the exact time the previous one ends. The owner (the
// session coordinator) hears when each sentence is scheduled, starts, ends or
// is cancelled, when the queue runs dry and when everything has played.
//
// Single-threaded, but re-entered by timers and audio-node events, which is
// why every handler first checks `cancelled`, `started` and `isPlaying`.
import type { RenderedChunk } from "./packet";

export const SCHEDULE_LEAD_SECONDS = 0.025;
export const REBUFFER_SECONDS = 8;
export const REBUFFER_MAX_SENTENCES = 12;
/** Frames the audio graph renders at once; an end event within one quantum of the end is on time. */
const RENDER_QUANTUM_FRAMES = 128;
const KEEP_ALIVE_MS = 1000;
/** A sentence paused this close to its end counts as heard to its end. */
const HEARD_TO_END_SECONDS = 0.05;

/** A rendered sentence as the queue takes it: the rate and resume offset it was rendered with. */
export interface QueuedChunk extends RenderedChunk {
  playbackRate?: number;
  sourceOffsetSeconds?: number;
}

/** A sentence's place on the audio clock. */
export interface AudioSchedule {
  token: string;
  startAt: number;
  endAt: number;
}

export interface WebAudioQueueEvents {
  onSentenceScheduled?(sentenceIndex: number, schedule: AudioSchedule): void;
  /** Answer false to refuse the start; a refused sentence may be asked again. */
  onSentenceStart?(sentenceIndex: number, text: string, token: string): boolean | void;
  onSentenceEnd?(sentenceIndex: number, token: string): void;
  onSentenceCancel?(sentenceIndex: number, token: string): void;
  onQueueReady?(): void;
  onBufferingChange?(buffering: boolean): void;
  onComplete?(): void;
  onError?(error: Error): void;
}

export interface WebAudioQueueOptions {
  /** Sentences buffered before the queue reports itself ready; 2 by default. */
  bufferThreshold?: number;
  audioContextFactory?: () => AudioContext;
  /** Sentences kept scheduled ahead on the audio clock; 2 by default. */
  scheduleHorizon?: number;
  volume?: number;
}

interface PendingEntry {
  requestId: number;
  sentenceIndex: number;
  buffer: AudioBuffer;
  text: string;
  /** Where to start inside the buffer. */
  offsetSeconds: number;
  playbackRate: number;
  /** The resume offset (seconds of the unstretched sentence) the audio was rendered from. */
  sourceOffsetSeconds: number;
}

interface ScheduledEntry {
  entry: PendingEntry;
  source: AudioBufferSourceNode;
  startTime: number;
  endTime: number;
  timer: ReturnType<typeof setTimeout> | null;
  cancelled: boolean;
  started: boolean;
  token: string;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Plays one sample of silence, which starts the context's output; answers the playing source. */
function playSilentFrame(context: AudioContext): AudioBufferSourceNode {
  const silence = context.createBufferSource();
  silence.buffer = context.createBuffer(1, 1, context.sampleRate);
  silence.connect(context.destination);
  silence.start();
  context.resume().catch(() => {});
  return silence;
}

/**
 * An audio output made ahead of a session, while nothing plays. Making a
 * context and starting its output holds the page's thread for about a tenth
 * of a second each time (the web view opens a new output stream; a page's
 * first one also sets up the whole audio system); a session that takes the
 * spare only resumes it, so none of that lands between a click and its first
 * sound. The spare starts with a frame of silence and is suspended once that
 * has played (or after a while, when the output never runs): it costs nothing
 * while it waits.
 */
export class SpareAudioOutput {
  private context: AudioContext | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly createContext: () => AudioContext = () => new AudioContext()) {}

  get ready(): boolean {
    return this.context !== null;
  }

  /** Makes the spare when there is none. */
  prepare(): void {
    if (this.context) return;
    try {
      const context = this.createContext();
      this.context = context;
      const idle = () => {
        clearTimeout(this.timer);
        if (this.context === context) context.suspend().catch(() => {});
      };
      playSilentFrame(context).onended = idle;
      // Without an audio device the silence never ends.
      this.timer = setTimeout(idle, SPARE_OUTPUT_SUSPEND_MS);
    } catch {
      // No audio output here: a session reports it when it starts.
      this.context = null;
    }
  }

  /** The spare for a session (it resumes it when it starts its output), else a new context. */
  take(): AudioContext {
    const context = this.context;
    this.context = null;
    clearTimeout(this.timer);
    return context && context.state !== "closed" ? context : this.createContext();
  }

  /** Closes the spare, if any. */
  close(): void {
    const context = this.context;
    this.context = null;
    clearTimeout(this.timer);
    context?.close().catch(() => {});
  }
}

const SPARE_OUTPUT_SUSPEND_MS = 5_000;

function quantumSeconds(buffer: AudioBuffer): number {
  return RENDER_QUANTUM_FRAMES / buffer.sampleRate;
}

export class WebAudioQueue {
  private readonly events: WebAudioQueueEvents;
  private readonly bufferThreshold: number;
  private readonly createContext: () => AudioContext;
  private readonly scheduleHorizon: number;
  private pending: PendingEntry[] = [];
  private scheduled: ScheduledEntry[] = [];
  private context: AudioContext | null = null;
  private gain: GainNode | null = null;
  private isPlaying = false;
  private isPaused = false;
  private playingIndex = -1;
  private receivedComplete = false;
  private completeReported = false;
  private rebuffering = false;
  private volume = 1;
  private generation = 0;
  private nextTokenNumber = 1;
  private completedPlaybackSeconds = 0;
  private keepAlive: ReturnType<typeof setInterval> | null = null;

  constructor(events: WebAudioQueueEvents = {}, options: WebAudioQueueOptions = {}) {
    this.events = events;
    this.bufferThreshold = options.bufferThreshold ?? 2;
    this.createContext = options.audioContextFactory ?? (() => new AudioContext());
    this.scheduleHorizon = options.scheduleHorizon ?? 2;
    if (options.volume !== undefined) this.setVolume(options.volume);
  }

  // ----- read-only state

  get playing(): boolean {
    return this.isPlaying;
  }
  get isBuffered(): boolean {
    return this.bufferedCount >= this.bufferThreshold;
  }
  get isRebuffering(): boolean {
    return this.rebuffering;
  }
  get audioTime(): number | null {
    return this.context ? this.context.currentTime : null;
  }
  get bufferedCount(): number {
    return this.pending.length + this.scheduled.length;
  }
  get bufferedDurationSeconds(): number {
    const remaining = (entry: PendingEntry) => Math.max(0, entry.buffer.duration - entry.offsetSeconds);
    return (
      this.pending.reduce((sum, entry) => sum + remaining(entry), 0) +
      this.scheduled.reduce((sum, s) => sum + remaining(s.entry), 0)
    );
  }
  /** Memory held by the buffers, 4 bytes a sample. */
  get bufferedBytes(): number {
    return (
      this.pending.reduce((sum, entry) => sum + entry.buffer.length * 4, 0) +
      this.scheduled.reduce((sum, s) => sum + s.entry.buffer.length * 4, 0)
    );
  }
  get pauseState(): { sentenceIndex: number } | null {
    return this.playingIndex === -1 ? null : { sentenceIndex: this.playingIndex };
  }
  /** The sentence sounding at this moment, if any. */
  get audibleSentence(): { sentenceIndex: number; scheduleToken: string } | null {
    if (!this.isPlaying || !this.context) return null;
    const now = this.context.currentTime;
    const audible = this.scheduled.find((s) => !s.cancelled && s.startTime <= now && now < s.endTime);
    return audible ? { sentenceIndex: audible.entry.sentenceIndex, scheduleToken: audible.token } : null;
  }
  get preservesPitch(): boolean {
    return true;
  }
  get mediaPaused(): boolean {
    return !this.isPlaying;
  }
  get mediaReadyState(): number {
    return this.context ? 4 : 0;
  }
  /** Seconds of audio played so far. */
  get playedSeconds(): number {
    return this.scheduled.reduce((sum, s) => sum + this.playedTime(s), this.completedPlaybackSeconds);
  }

  // ----- commands

  /** Queues a sentence; a chunk without samples or with a bad sample rate is refused with an error. */
  addChunk(chunk: QueuedChunk): void {
    if (!(Number.isFinite(chunk.sampleRate) && chunk.sampleRate > 0) || chunk.samples.length === 0) {
      this.events.onError?.(new Error("TTS returned an invalid sentence artifact"));
      return;
    }
    const context = this.ensureContext();
    const buffer = context.createBuffer(1, chunk.samples.length, chunk.sampleRate);
    const data = buffer.getChannelData(0);
    for (let i = 0; i < chunk.samples.length; ++i) data[i] = chunk.samples[i] / 32768;
    this.pending.push({
      requestId: chunk.requestId,
      sentenceIndex: chunk.sentenceIndex,
      buffer,
      text: chunk.text,
      offsetSeconds: 0,
      playbackRate: chunk.playbackRate ?? 1,
      sourceOffsetSeconds: chunk.sourceOffsetSeconds ?? 0,
    });
    this.completeReported = false;
    if (!this.isPlaying && !this.isPaused) {
      if (this.bufferedCount === this.bufferThreshold) this.events.onQueueReady?.();
      return;
    }
    if (!this.isPlaying) return;
    if (
      this.rebuffering &&
      this.bufferedDurationSeconds < REBUFFER_SECONDS &&
      this.bufferedCount < REBUFFER_MAX_SENTENCES
    ) {
      return;
    }
    this.rebuffering = false;
    this.events.onBufferingChange?.(false);
    this.schedulePending();
  }

  /** No more sentences will come: play out what is left, then report completion. */
  markComplete(): void {
    this.receivedComplete = true;
    this.releaseRebuffering();
    this.reportReadyIfBuffered();
    if (this.bufferedCount === 0) this.finish();
  }

  /** Start with what is buffered, below the threshold or the rebuffer target. */
  startBuffered(): void {
    this.releaseRebuffering();
    this.reportReadyIfBuffered();
  }

  play(): void {
    this.ensureContext();
    this.resume();
  }

  pause(): void {
    // A sentence heard to (within 50 ms of) its end has ended, whether or not
    // its end event has come: putting it back would resume it with nothing left.
    const context = this.context;
    if (this.isPlaying && context) {
      for (const s of [...this.scheduled]) {
        if (s.cancelled || s.endTime - context.currentTime > HEARD_TO_END_SECONDS) continue;
        s.source.onended = null;
        try {
          s.source.stop();
        } catch {
          // already stopped
        }
        this.completeEntry(s);
      }
    }
    this.isPaused = true;
    this.rebuffering = false;
    if (!this.isPlaying) return;
    this.isPlaying = false;
    this.stopKeepAlive();
    // What has not played goes back to the front, to resume mid-sentence.
    const back: PendingEntry[] = [];
    for (const s of this.scheduled) {
      back.push({ ...s.entry, offsetSeconds: s.entry.offsetSeconds + this.playedTime(s) });
      this.cancelEntry(s);
    }
    this.scheduled = [];
    this.pending = [...back, ...this.pending];
  }

  resume(): void {
    this.isPlaying = true;
    this.isPaused = false;
    this.context?.resume().catch(() => {});
    this.startKeepAlive();
    this.schedulePending();
  }

  /** Stops the scheduled sentences; the pending ones stay. */
  stop(): void {
    this.isPlaying = false;
    this.isPaused = false;
    this.rebuffering = false;
    this.stopKeepAlive();
    const scheduled = this.scheduled;
    this.scheduled = [];
    for (const s of scheduled) this.cancelEntry(s);
  }

  /** Drops every sentence and starts a new generation of schedule tokens. */
  clearQueuedAudio({ preservePause = false }: { preservePause?: boolean } = {}): void {
    const wasPaused = this.isPaused;
    this.generation += 1;
    this.nextTokenNumber = 1;
    this.stop();
    this.pending = [];
    this.playingIndex = -1;
    this.receivedComplete = false;
    this.completeReported = false;
    this.isPaused = preservePause && wasPaused;
  }

  /** Keeps only the given sentence's audio (scheduled or pending). */
  retainSentenceAndDropFuture(sentenceIndex: number): void {
    const scheduled = this.scheduled;
    this.scheduled = scheduled.filter((s) => s.entry.sentenceIndex === sentenceIndex);
    for (const s of scheduled) if (s.entry.sentenceIndex !== sentenceIndex) this.cancelEntry(s);
    this.pending = this.pending.filter((entry) => entry.sentenceIndex === sentenceIndex);
    this.receivedComplete = false;
    this.completeReported = false;
  }

  /** Plays on after the owner appended more text past a completed queue. */
  continueWithMoreAudio(): void {
    this.receivedComplete = false;
    this.completeReported = false;
    this.isPlaying = true;
    this.startKeepAlive();
    this.events.onBufferingChange?.(true);
    this.schedulePending();
  }

  /** Drops everything and closes the audio context. */
  clear(): void {
    this.clearQueuedAudio();
    const context = this.context;
    this.context = null;
    this.gain = null;
    context?.close().catch(() => {});
  }

  /** Creates the audio output once, playing a frame of silence so that it starts running. */
  activate(): void {
    try {
      playSilentFrame(this.ensureContext());
    } catch (error) {
      this.events.onError?.(new Error(`Couldn't start audio output: ${errorMessage(error)}`));
    }
  }

  setVolume(volume: number): void {
    this.volume = Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : 1;
    if (this.gain) this.gain.gain.value = this.volume;
  }

  /**
   * Runs the callback when the audio clock reaches `time` (at once when it has
   * passed); the returned function cancels it. Throws for a time that is not finite.
   */
  scheduleAudioClockCallback(time: number, callback: () => void): () => void {
    if (!Number.isFinite(time)) throw new Error("Invalid TTS audio-clock callback time");
    const context = this.ensureContext();
    const tick = context.createBufferSource();
    tick.buffer = context.createBuffer(1, 1, 8000);
    tick.connect(context.destination);
    tick.onended = () => callback();
    tick.start(Math.max(context.currentTime, time));
    return () => {
      tick.onended = null;
      try {
        tick.stop();
      } catch {
        // already ended
      }
    };
  }

  /**
   * Where playback stands in a queued sentence, in seconds of the sentence as
   * the voice spoke it (before the rate stretch and the resume cut); null when
   * the sentence is not queued.
   */
  sourcePositionSeconds(sentenceIndex: number): number | null {
    const scheduled = this.scheduled.find((s) => s.entry.sentenceIndex === sentenceIndex);
    if (scheduled) {
      const now = this.context?.currentTime ?? scheduled.startTime;
      const played = scheduled.entry.offsetSeconds + Math.max(0, Math.min(now, scheduled.endTime) - scheduled.startTime);
      return scheduled.entry.sourceOffsetSeconds + played * scheduled.entry.playbackRate;
    }
    const pending = this.pending.find((entry) => entry.sentenceIndex === sentenceIndex);
    return pending ? pending.sourceOffsetSeconds + pending.offsetSeconds * pending.playbackRate : null;
  }

  /** Where a queued sentence's audio ends, in the same seconds as `sourcePositionSeconds`; null when not queued. */
  sourceEndSeconds(sentenceIndex: number): number | null {
    const entry =
      this.scheduled.find((s) => s.entry.sentenceIndex === sentenceIndex)?.entry ??
      this.pending.find((e) => e.sentenceIndex === sentenceIndex);
    return entry ? entry.sourceOffsetSeconds + entry.buffer.duration * entry.playbackRate : null;
  }

  // ----- inside

  private ensureContext(): AudioContext {
    if (!this.context) {
      const context = this.createContext();
      const gain = context.createGain();
      gain.gain.value = this.volume;
      gain.connect(context.destination);
      this.context = context;
      this.gain = gain;
    }
    return this.context;
  }

  private playedTime(s: ScheduledEntry): number {
    if (s.cancelled || !this.context) return 0;
    return Math.max(0, Math.min(this.context.currentTime, s.endTime) - s.startTime);
  }

  private releaseRebuffering(): void {
    if (!this.rebuffering) return;
    this.rebuffering = false;
    if (this.isPlaying && this.pending.length > 0) {
      this.events.onBufferingChange?.(false);
      this.schedulePending();
    }
  }

  private reportReadyIfBuffered(): void {
    if (!this.isPlaying && !this.isPaused && this.bufferedCount > 0) this.events.onQueueReady?.();
  }

  private finish(): void {
    if (this.completeReported) return;
    this.completeReported = true;
    this.isPlaying = false;
    this.stopKeepAlive();
    this.events.onComplete?.();
  }

  private schedulePending(): void {
    const context = this.context;
    const gain = this.gain;
    if (!this.isPlaying || !context || !gain) return;
    const last = this.scheduled[this.scheduled.length - 1];
    let startAt = Math.max(context.currentTime + SCHEDULE_LEAD_SECONDS, last ? last.endTime : -Infinity);
    while (this.pending.length > 0 && this.scheduled.length < Math.max(1, this.scheduleHorizon)) {
      const entry = this.pending.shift()!;
      const source = context.createBufferSource();
      source.buffer = entry.buffer;
      source.connect(gain);
      const duration = Math.max(0, entry.buffer.duration - entry.offsetSeconds);
      const s: ScheduledEntry = {
        entry,
        source,
        startTime: startAt,
        endTime: startAt + duration,
        timer: null,
        cancelled: false,
        started: false,
        token: `${this.generation}:${this.nextTokenNumber++}`,
      };
      this.scheduled.push(s);
      this.events.onSentenceScheduled?.(entry.sentenceIndex, { token: s.token, startAt: s.startTime, endAt: s.endTime });
      // The owner may stop, pause or clear the queue from its report: nothing more is scheduled then.
      if (s.cancelled || !this.isPlaying) return;
      s.timer = setTimeout(() => {
        s.timer = null;
        this.startEntry(s);
      }, Math.max(0, s.startTime - context.currentTime) * 1000);
      source.onended = () => this.handleEnded(s);
      source.start(s.startTime, entry.offsetSeconds);
      startAt = s.endTime;
    }
  }

  private startEntry(s: ScheduledEntry): void {
    if (s.cancelled || s.started || !this.isPlaying) return;
    if (this.events.onSentenceStart?.(s.entry.sentenceIndex, s.entry.text, s.token) === false) return;
    s.started = true;
    if (s.timer !== null) clearTimeout(s.timer);
    s.timer = null;
    this.playingIndex = s.entry.sentenceIndex;
  }

  private drop(s: ScheduledEntry): void {
    this.scheduled = this.scheduled.filter((other) => other !== s);
  }

  private handleEnded(s: ScheduledEntry): void {
    if (s.cancelled || !this.context) return;
    const now = this.context.currentTime;
    if (now < s.endTime - quantumSeconds(s.entry.buffer)) {
      this.completedPlaybackSeconds += this.playedTime(s);
      if (s.timer !== null) clearTimeout(s.timer);
      s.timer = null;
      const index = s.entry.sentenceIndex;
      s.cancelled = true;
      this.drop(s);
      this.events.onError?.(new Error(`TTS sentence ${index} ended before its validated duration`));
      this.stop();
      return;
    }
    this.completeEntry(s);
  }

  /** The natural end of a sentence: its start confirmed, its end reported, the next one started and scheduled. */
  private completeEntry(s: ScheduledEntry): void {
    if (!this.context) return;
    const index = s.entry.sentenceIndex;
    this.completedPlaybackSeconds += this.playedTime(s);
    if (s.timer !== null) clearTimeout(s.timer);
    s.timer = null;
    if (!s.started) this.startEntry(s);
    if (!s.started) {
      s.cancelled = true;
      this.drop(s);
      this.events.onError?.(new Error(`TTS sentence ${index} ended without an accepted start`));
      this.stop();
      return;
    }
    s.cancelled = true; // ended: no longer counts as played time of a scheduled entry
    this.drop(s);
    this.events.onSentenceEnd?.(index, s.token);
    const next = this.scheduled[0];
    if (next && next.startTime - this.context.currentTime <= quantumSeconds(next.entry.buffer)) this.startEntry(next);
    this.schedulePending();
    if (this.scheduled.length === 0 && this.pending.length === 0) {
      if (this.receivedComplete) this.finish();
      else if (this.isPlaying) {
        this.rebuffering = true;
        this.events.onBufferingChange?.(true);
      }
    }
  }

  private cancelEntry(s: ScheduledEntry): void {
    if (s.cancelled) return;
    this.completedPlaybackSeconds += this.playedTime(s);
    s.cancelled = true;
    if (s.timer !== null) clearTimeout(s.timer);
    s.timer = null;
    s.source.onended = null;
    this.events.onSentenceCancel?.(s.entry.sentenceIndex, s.token);
    try {
      s.source.stop();
    } catch {
      // not started yet or already stopped
    }
  }

  private startKeepAlive(): void {
    if (this.keepAlive !== null || !this.context || !("state" in this.context)) return;
    this.keepAlive = setInterval(() => {
      const context = this.context;
      if (this.isPlaying && context && context.state !== "running") context.resume().catch(() => {});
    }, KEEP_ALIVE_MS);
  }

  private stopKeepAlive(): void {
    if (this.keepAlive !== null) clearInterval(this.keepAlive);
    this.keepAlive = null;
  }
}
