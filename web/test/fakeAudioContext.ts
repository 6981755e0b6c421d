// An audio context whose clock moves only when a test says so. Sources end
// (and fire `ended`) when the clock passes their last sample; `tick` moves the
// audio clock and the fake timers together, in small steps, as a page would.
import { vi } from "vitest";

export class FakeAudioBuffer {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  private readonly data: Float32Array;
  constructor(channels: number, length: number, sampleRate: number) {
    this.numberOfChannels = channels;
    this.length = length;
    this.sampleRate = sampleRate;
    this.data = new Float32Array(length);
  }
  get duration() {
    return this.length / this.sampleRate;
  }
  getChannelData() {
    return this.data;
  }
}

export class FakeBufferSource {
  buffer: FakeAudioBuffer | null = null;
  onended: (() => void) | null = null;
  startAt: number | null = null;
  offset = 0;
  endAt = Infinity;
  stopped = false;
  ended = false;
  constructor(private readonly context: FakeAudioContext) {}
  connect() {}
  start(when = 0, offset = 0) {
    if (this.startAt !== null) throw new Error("InvalidStateError: start called twice");
    this.startAt = Math.max(when, this.context.currentTime);
    this.offset = offset;
    this.endAt = this.startAt + Math.max(0, (this.buffer?.duration ?? 0) - offset);
    this.context.started.push(this);
    this.context.noteLive();
  }
  stop() {
    if (this.startAt === null) throw new Error("InvalidStateError: not started");
    this.stopped = true;
    this.endAt = Math.min(this.endAt, this.context.currentTime);
  }
}

export class FakeAudioContext {
  currentTime = 0;
  state: "running" | "suspended" | "closed" = "running";
  readonly sampleRate = 48_000;
  readonly destination = {};
  /** Every source started, in order. */
  readonly started: FakeBufferSource[] = [];
  /** The most sentence sources (longer than one frame) that were ever started and not ended at once. */
  maxLive = 0;

  createBuffer(channels: number, length: number, sampleRate: number) {
    return new FakeAudioBuffer(channels, length, sampleRate);
  }
  createBufferSource() {
    return new FakeBufferSource(this);
  }
  createGain() {
    return { gain: { value: 1 }, connect() {} };
  }
  resume() {
    if (this.state !== "closed") this.state = "running";
    return Promise.resolve();
  }
  suspend() {
    if (this.state !== "closed") this.state = "suspended";
    return Promise.resolve();
  }
  close() {
    this.state = "closed";
    return Promise.resolve();
  }

  /** Sentence sources (not one-frame ticks) started and still sounding or due. */
  live() {
    return this.started.filter((s) => !s.ended && !s.stopped && (s.buffer?.length ?? 0) > 1);
  }
  noteLive() {
    this.maxLive = Math.max(this.maxLive, this.live().length);
  }

  /** Moves the audio clock and the fake timers by `ms`, in steps of `stepMs`. */
  tick(ms: number, stepMs = 5) {
    for (let done = 0; done < ms; done += stepMs) {
      const step = Math.min(stepMs, ms - done);
      if (this.state === "running") this.currentTime += step / 1000;
      for (const source of [...this.started].sort((a, b) => a.endAt - b.endAt)) {
        if (!source.ended && source.endAt <= this.currentTime + 1e-9) {
          source.ended = true;
          source.onended?.();
        }
      }
      vi.advanceTimersByTime(step);
    }
  }
}

/** A fake context and the factory that hands it to the queue. */
export function fakeAudio() {
  const context = new FakeAudioContext();
  return { context, factory: () => context as unknown as AudioContext };
}
