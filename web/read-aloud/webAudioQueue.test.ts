import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeAudioContext, fakeAudio } from "../test/fakeAudioContext";
import { SpareAudioOutput, WebAudioQueue, type QueuedChunk, type WebAudioQueueEvents } from "./webAudioQueue";

const RATE = 24_000;

function chunk(sentenceIndex: number, seconds: number, extra: Partial<QueuedChunk> = {}): QueuedChunk {
  return {
    requestId: 1,
    sentenceIndex,
    sampleRate: RATE,
    samples: new Int16Array(Math.round(seconds * RATE)).fill(1000),
    text: `Sentence ${sentenceIndex}.`,
    ...extra,
  };
}

/** A queue on a fake clock that logs what it reports. */
function setup(
  options: { threshold?: number; accept?: (index: number) => boolean; onScheduled?: (queue: WebAudioQueue, index: number) => void } = {},
) {
  const { context, factory } = fakeAudio();
  const log: string[] = [];
  const schedules = new Map<number, { token: string; startAt: number; endAt: number }>();
  const errors: string[] = [];
  let queue: WebAudioQueue;
  const events: WebAudioQueueEvents = {
    onSentenceScheduled: (i, s) => {
      schedules.set(i, s);
      log.push(`scheduled ${i} ${s.token}`);
      options.onScheduled?.(queue, i);
    },
    onSentenceStart: (i, _text, token) => {
      const accepted = options.accept?.(i) ?? true;
      log.push(`${accepted ? "start" : "refused"} ${i} ${token}`);
      return accepted;
    },
    onSentenceEnd: (i, token) => log.push(`end ${i} ${token}`),
    onSentenceCancel: (i, token) => log.push(`cancel ${i} ${token}`),
    onQueueReady: () => {
      log.push("ready");
      queue.play();
    },
    onBufferingChange: (b) => log.push(`buffering ${b}`),
    onComplete: () => log.push("complete"),
    onError: (e) => errors.push(e.message),
  };
  queue = new WebAudioQueue(events, { bufferThreshold: options.threshold ?? 2, audioContextFactory: factory });
  queue.activate();
  return { queue, context, log, schedules, errors };
}

const sentenceSources = (context: FakeAudioContext) => context.started.filter((s) => (s.buffer?.length ?? 0) > 1);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the web audio queue", () => {
  it("is ready at its threshold and plays sentences back to back, at most two on the clock", () => {
    const { queue, context, log, errors } = setup();
    queue.addChunk(chunk(0, 1.3));
    expect(log).toEqual([]);
    queue.addChunk(chunk(1, 0.7));
    expect(log[0]).toBe("ready");
    for (let i = 2; i < 6; ++i) queue.addChunk(chunk(i, 0.5 + i / 10));
    queue.markComplete();
    context.tick(6000);

    expect(errors).toEqual([]);
    expect(context.maxLive).toBeLessThanOrEqual(2);
    const sources = sentenceSources(context);
    expect(sources).toHaveLength(6);
    expect(sources[0].startAt).toBeCloseTo(0.025, 9);
    for (let k = 0; k + 1 < sources.length; ++k) expect(sources[k + 1].startAt).toBe(sources[k].endAt);
    // A start may be reported by its timer a moment before the previous end.
    const tokens = [0, 1, 2, 3, 4, 5].map((i) => `${i} 0:${i + 1}`);
    expect(log.filter((line) => line.startsWith("start"))).toEqual(tokens.map((t) => `start ${t}`));
    expect(log.filter((line) => line.startsWith("end"))).toEqual(tokens.map((t) => `end ${t}`));
    expect(log.at(-1)).toBe("complete");
    expect(queue.playedSeconds).toBeCloseTo(1.3 + 0.7 + 0.7 + 0.8 + 0.9 + 1.0, 6);
  });

  it("rebuffers when it runs dry and waits for 8 s, 12 sentences, startBuffered or markComplete", () => {
    const { queue, context, log } = setup();
    queue.addChunk(chunk(0, 0.5));
    queue.addChunk(chunk(1, 0.5));
    context.tick(1200);
    expect(log.at(-1)).toBe("buffering true");
    expect(queue.isRebuffering).toBe(true);

    queue.addChunk(chunk(2, 3));
    queue.addChunk(chunk(3, 3));
    context.tick(500);
    expect(sentenceSources(context)).toHaveLength(2);
    queue.addChunk(chunk(4, 3)); // 9 s buffered
    expect(log.slice(-3)).toEqual(["buffering false", "scheduled 2 0:3", "scheduled 3 0:4"]);
    expect(sentenceSources(context)).toHaveLength(4);

    context.tick(9500);
    expect(log.at(-1)).toBe("buffering true");
    queue.addChunk(chunk(5, 0.5));
    context.tick(100);
    expect(sentenceSources(context)).toHaveLength(5);
    queue.startBuffered();
    expect(sentenceSources(context)).toHaveLength(6);

    context.tick(1000);
    queue.addChunk(chunk(6, 0.5));
    queue.markComplete();
    context.tick(1000);
    expect(log.slice(-3)).toEqual(["start 6 0:7", "end 6 0:7", "complete"]);
  });

  it("rebuffers until twelve sentences are buffered", () => {
    const { queue, context } = setup();
    queue.addChunk(chunk(0, 0.2));
    queue.addChunk(chunk(1, 0.2));
    context.tick(600);
    expect(queue.isRebuffering).toBe(true);
    for (let i = 2; i < 13; ++i) queue.addChunk(chunk(i, 0.1));
    expect(queue.isRebuffering).toBe(true);
    queue.addChunk(chunk(13, 0.1));
    expect(queue.isRebuffering).toBe(false);
  });

  it("resumes a paused sentence from where it stopped", () => {
    const { queue, context, log } = setup({ threshold: 1 });
    queue.addChunk(chunk(0, 4));
    context.tick(1525); // 0.025 s lead, then 1.5 s of the sentence
    queue.pause();
    expect(log.slice(-1)).toEqual(["cancel 0 0:1"]);
    expect(queue.pauseState).toEqual({ sentenceIndex: 0 });
    expect(queue.playedSeconds).toBeCloseTo(1.5, 6);
    context.tick(3000);

    queue.resume();
    const resumed = sentenceSources(context)[1];
    expect(resumed.offset).toBeCloseTo(1.5, 6);
    expect(resumed.endAt - resumed.startAt!).toBeCloseTo(2.5, 6);
    queue.markComplete();
    context.tick(2600);
    expect(log.slice(-3)).toEqual(["start 0 0:2", "end 0 0:2", "complete"]);
    expect(queue.playedSeconds).toBeCloseTo(4, 6);
  });

  it("tells where playback stands in seconds of the sentence as spoken", () => {
    const { queue, context } = setup({ threshold: 1 });
    queue.addChunk(chunk(0, 4, { playbackRate: 1.5, sourceOffsetSeconds: 2 }));
    expect(queue.sourcePositionSeconds(0)).toBe(2);
    context.tick(1025);
    expect(queue.sourcePositionSeconds(0)).toBeCloseTo(3.5, 6);
    expect(queue.sourceEndSeconds(0)).toBeCloseTo(2 + 4 * 1.5, 6);
    expect(queue.sourcePositionSeconds(7)).toBeNull();
  });

  it("stops with an error when a sentence ends early or without an accepted start", () => {
    const early = setup({ threshold: 1 });
    early.queue.addChunk(chunk(0, 1));
    early.queue.addChunk(chunk(1, 1));
    sentenceSources(early.context)[0].endAt -= 0.1;
    early.context.tick(1000);
    expect(early.errors).toEqual(["TTS sentence 0 ended before its validated duration"]);
    expect(early.queue.playing).toBe(false);
    expect(early.log.at(-1)).toBe("cancel 1 0:2");

    const refused = setup({ threshold: 1, accept: () => false });
    refused.queue.addChunk(chunk(0, 0.5));
    refused.context.tick(1000);
    expect(refused.errors).toEqual(["TTS sentence 0 ended without an accepted start"]);
  });

  it.each([
    ["stopped", (queue: WebAudioQueue) => queue.stop()],
    ["paused", (queue: WebAudioQueue) => queue.pause()],
    ["cleared", (queue: WebAudioQueue) => queue.clearQueuedAudio()],
  ])("schedules nothing more once its owner has %s it from a scheduled report", (_name, halt) => {
    // Ready (and played) once all four are in, so that no later chunk makes it ready again.
    const { queue, context, log } = setup({ threshold: 4, onScheduled: (q, index) => index === 1 && halt(q) });
    for (let i = 0; i < 4; ++i) queue.addChunk(chunk(i, 1));
    context.tick(3000);
    expect(log.filter((line) => line.startsWith("scheduled"))).toEqual(["scheduled 0 0:1", "scheduled 1 0:2"]);
    expect(sentenceSources(context).map((s) => s.buffer?.length)).toEqual([RATE]);
    expect(log.filter((line) => line.startsWith("start") || line.startsWith("end"))).toEqual([]);
  });

  it("refuses a chunk without audio", () => {
    const { queue, errors } = setup();
    queue.addChunk(chunk(0, 0));
    queue.addChunk({ ...chunk(1, 1), sampleRate: Number.NaN });
    expect(errors).toEqual(["TTS returned an invalid sentence artifact", "TTS returned an invalid sentence artifact"]);
    expect(queue.bufferedCount).toBe(0);
  });

  it("cancels what is scheduled and starts a new generation of tokens", () => {
    const { queue, context, log } = setup();
    queue.addChunk(chunk(0, 1));
    queue.addChunk(chunk(1, 1));
    queue.addChunk(chunk(2, 1));
    context.tick(100);
    queue.clearQueuedAudio();
    expect(log.filter((line) => line.startsWith("cancel"))).toEqual(["cancel 0 0:1", "cancel 1 0:2"]);
    expect(queue.bufferedCount).toBe(0);
    expect(queue.pauseState).toBeNull();
    context.tick(3000);
    expect(log.some((line) => line.startsWith("end"))).toBe(false);

    queue.addChunk(chunk(5, 1));
    queue.addChunk(chunk(6, 1));
    context.tick(100);
    expect(log.filter((line) => line.startsWith("start")).at(-1)).toBe("start 5 1:1");
  });

  it("keeps one sentence and drops the rest", () => {
    const { queue, context, log } = setup();
    for (let i = 0; i < 4; ++i) queue.addChunk(chunk(i, 1));
    context.tick(100);
    queue.retainSentenceAndDropFuture(0);
    expect(log.filter((line) => line.startsWith("cancel"))).toEqual(["cancel 1 0:2"]);
    expect(queue.bufferedCount).toBe(1);
  });

  it("runs audio-clock callbacks when the clock gets there", () => {
    const { queue, context } = setup();
    expect(() => queue.scheduleAudioClockCallback(Number.NaN, () => {})).toThrow("Invalid TTS audio-clock callback time");
    const ran: string[] = [];
    queue.scheduleAudioClockCallback(0.5, () => ran.push("half"));
    const cancel = queue.scheduleAudioClockCallback(0.7, () => ran.push("cancelled"));
    cancel();
    context.tick(400);
    expect(ran).toEqual([]);
    context.tick(200);
    expect(ran).toEqual(["half"]);
    context.tick(500);
    expect(ran).toEqual(["half"]);
  });

  it("clamps the volume", () => {
    const { queue } = setup();
    const gain = (queue as unknown as { gain: { gain: { value: number } } }).gain.gain;
    for (const [volume, expected] of [
      [0.4, 0.4],
      [3, 1],
      [-1, 0],
      [Number.NaN, 1],
    ]) {
      queue.setVolume(volume);
      expect(gain.value).toBe(expected);
    }
  });
});

describe("the spare audio output", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["suspends its context once the silence has played", "running", 5],
    ["suspends it after a while when the output never runs", "suspended", 5_000],
  ] as const)("%s, and hands that context to the session that takes it", (_name, state, ms) => {
    const made: FakeAudioContext[] = [];
    const spare = new SpareAudioOutput(() => {
      made.push(new FakeAudioContext());
      made.at(-1)!.resume = () => Promise.resolve();
      made.at(-1)!.state = state;
      return made.at(-1) as unknown as AudioContext;
    });
    spare.prepare();
    spare.prepare();
    expect(made).toHaveLength(1);
    expect(made[0].started.map((s) => s.buffer?.length)).toEqual([1]);
    made[0].tick(ms - 5);
    expect(made[0].state).toBe(state);
    made[0].tick(5);
    expect(made[0].state).toBe("suspended");
    expect(spare.take()).toBe(made[0]);
    expect(spare.take()).toBe(made[1]);
    expect(made).toHaveLength(2);
  });

  it("is not suspended once taken, and a closed spare is not handed out", () => {
    const made: FakeAudioContext[] = [];
    const spare = new SpareAudioOutput(() => {
      made.push(new FakeAudioContext());
      return made.at(-1) as unknown as AudioContext;
    });
    spare.prepare();
    const taken = spare.take() as unknown as FakeAudioContext;
    taken.tick(5_000);
    expect(taken.state).toBe("running");
    spare.prepare();
    spare.close();
    expect(made[1].state).toBe("closed");
    expect(spare.take()).toBe(made[2]);
  });

  it("leaves no error behind when the page has no audio output", () => {
    const spare = new SpareAudioOutput(() => {
      throw new Error("NotSupportedError");
    });
    expect(() => spare.prepare()).not.toThrow();
    expect(spare.ready).toBe(false);
  });
});
