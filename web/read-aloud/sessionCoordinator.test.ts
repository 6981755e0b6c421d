import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeAudio } from "../test/fakeAudioContext";
import {
  TtsSessionCoordinator,
  type TtsPlatformAdapter,
  type TtsRenderAdapter,
  type TtsRenderedSentence,
  type TtsSessionEvent,
  type TtsSourceSentence,
} from "./sessionCoordinator";

const RATE = 24_000;

function sentences(count: number, section = 0, firstOffset = 0): TtsSourceSentence[] {
  return Array.from({ length: count }, (_, i) => ({
    text: `Sentence ${section}.${i}.`,
    startOffset: firstOffset + i * 20,
    endOffset: firstOffset + i * 20 + 15,
    sectionIndex: section,
    sectionSentenceIndex: i,
    range: null,
  }));
}

/** Microtasks run until the promise chains of the pump settle (timers stay fake). */
async function settle() {
  for (let i = 0; i < 2000; ++i) await Promise.resolve();
}

interface Request {
  ordinal: number;
  renderToken: string;
  offsetSeconds: number;
  resolve: (seconds?: number) => void;
  reject: (message: string) => void;
}

/**
 * A render adapter standing in for the hook and the service: each request
 * waits until the test resolves it (or answers at once with `auto`). Like the
 * service, it renders `seconds(ordinal)` of audio, cut at the resume offset,
 * and refuses an offset at or past the end.
 */
function renderAdapter({
  maxConcurrency = 1,
  auto = false,
  seconds = () => 1,
  rate = 1,
}: {
  maxConcurrency?: number;
  auto?: boolean;
  seconds?: (ordinal: number) => number;
  rate?: number;
} = {}) {
  const requests: Request[] = [];
  let offset: { ordinal: number; seconds: number } | null = null;
  const adapter: TtsRenderAdapter & { requests: Request[]; cancels: number; resumeAt: (ordinal: number, seconds: number) => void } = {
    requests,
    cancels: 0,
    maxConcurrency,
    resumeAt: (ordinal, s) => (offset = s > 0 ? { ordinal, seconds: s } : null),
    prepareRenderSpec: async () => ({ voiceId: "korvex_en_35m:0", playbackRate: rate }),
    cancel: () => (adapter.cancels += 1),
    refillSource: async () => {},
    render: ({ ordinal, renderToken, sentence }) =>
      new Promise<TtsRenderedSentence>((resolve, reject) => {
        const offsetSeconds = offset?.ordinal === ordinal ? offset.seconds : 0;
        if (offset?.ordinal === ordinal) offset = null;
        const request: Request = {
          ordinal,
          renderToken,
          offsetSeconds,
          resolve: (length = seconds(ordinal)) => {
            const left = Math.floor(((length - offsetSeconds) * RATE) / rate);
            if (left <= 0) return reject("TTS sentence has no audio after the resume point");
            resolve({
              requestId: 1,
              sentenceIndex: ordinal,
              sampleRate: RATE,
              samples: new Int16Array(left).fill(ordinal + 1),
              text: sentence.text,
              cacheHit: false,
              playbackRate: rate,
              sourceOffsetSeconds: offsetSeconds,
            });
          },
          reject: (message) => reject(message),
        };
        requests.push(request);
        if (auto) request.resolve();
      }),
  };
  return adapter;
}

function session(source: TtsSourceSentence[], options: { bufferThreshold?: number } = {}) {
  const coordinator = new TtsSessionCoordinator();
  const { context, factory } = fakeAudio();
  const events: TtsSessionEvent[] = [];
  coordinator.subscribe((event) => {
    if (event.type !== "STATE_CHANGED") events.push(event);
  });
  coordinator.play({ engine: "downloaded", source, audioContextFactory: factory, ...options });
  const of = <T extends TtsSessionEvent["type"]>(type: T) =>
    events.filter((e): e is Extract<TtsSessionEvent, { type: T }> => e.type === type);
  return { coordinator, context, events, of };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the render pump", () => {
  it("hands renders to the queue in reading order whatever order they finish in", async () => {
    const { coordinator, of } = session(sentences(8));
    const adapter = renderAdapter({ maxConcurrency: 3 });
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    for (let ordinal = 0; ordinal < 5; ++ordinal) {
      adapter.requests.find((r) => r.ordinal === ordinal)!.resolve();
      await settle();
    }
    expect(adapter.requests.map((r) => r.ordinal)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    const byOrdinal = (o: number) => adapter.requests.find((r) => r.ordinal === o)!;
    byOrdinal(7).resolve();
    await settle();
    expect(of("RENDER_COMPLETE").map((e) => e.ordinal)).toEqual([0, 1, 2, 3, 4]);
    byOrdinal(5).resolve();
    await settle();
    byOrdinal(6).resolve();
    await settle();
    const completes = of("RENDER_COMPLETE");
    expect(completes.map((e) => e.ordinal)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(completes.map((e) => e.chunk.sentenceIndex)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(completes[7].renderToken).toMatch(/^tts-session-.+:0:7:\d+$/);
    expect(of("RENDER_REQUEST").map((e) => e.renderToken)).toEqual(adapter.requests.map((r) => r.renderToken));
  });

  it("with 60 s of audio queued asks only for the cursor's sentence and the next", async () => {
    const { coordinator } = session(sentences(10), { bufferThreshold: 1 });
    const adapter = renderAdapter({ auto: true, seconds: (o) => (o === 0 ? 61 : 1) });
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    expect(adapter.requests.map((r) => r.ordinal)).toEqual([0, 1]);
  });

  it("stops asking once 60 s are queued and asks again as they play", async () => {
    const { coordinator, context } = session(sentences(20));
    const adapter = renderAdapter({ auto: true, seconds: () => 10 });
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    expect(adapter.requests.map((r) => r.ordinal)).toEqual([0, 1, 2, 3, 4, 5]);
    context.tick(10_100);
    await settle();
    expect(adapter.requests.map((r) => r.ordinal)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(coordinator.snapshot().cursor).toBe(1);
  });

  it.each([
    [1, 18],
    [1.5, 27],
    [2, 36],
  ])("at rate %f looks at most %i sentences beyond the cursor", async (rate, ahead) => {
    const { coordinator } = session([]);
    coordinator.setPlaybackRate(rate);
    coordinator.replaceSource(sentences(60));
    const adapter = renderAdapter({ auto: true, seconds: () => 0.1 });
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    expect(Math.max(...adapter.requests.map((r) => r.ordinal))).toBe(ahead);
  });

  it("plays a whole book and reports its end", async () => {
    const { coordinator, context, of } = session(sentences(3));
    const adapter = renderAdapter({ auto: true, seconds: (o) => 0.5 + o / 10 });
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    coordinator.markEndOfBook();
    context.tick(3000);
    await settle();
    expect(of("AUDIO_START").map((e) => [e.ordinal, e.text])).toEqual([
      [0, "Sentence 0.0."],
      [1, "Sentence 0.1."],
      [2, "Sentence 0.2."],
    ]);
    expect(of("AUDIO_NATURAL_END").map((e) => e.ordinal)).toEqual([0, 1, 2]);
    expect(of("PLAYBACK_COMPLETE")).toHaveLength(1);
    expect(of("PLAYBACK_ERROR")).toEqual([]);
    const schedules = of("SCHEDULED").map((e) => e.schedule);
    expect(schedules[1].startAt).toBe(schedules[0].endAt);
    expect(schedules[2].startAt).toBe(schedules[1].endAt);
    expect(coordinator.snapshot()).toMatchObject({ cursor: 3, phase: "BUFFERING" });
    expect(coordinator.playedSeconds).toBeCloseTo(0.5 + 0.6 + 0.7, 6);
  });

  it("keeps abandoned failures silent and reports a current one", async () => {
    const { coordinator, context, of } = session(sentences(4));
    const adapter = renderAdapter();
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    adapter.requests[0].resolve();
    await settle();
    adapter.requests[1].resolve();
    await settle();
    context.tick(200);
    const stale = adapter.requests[2];
    coordinator.setPlaybackRate(1.5);
    coordinator.applyDownloadedRateChange(false);
    expect(adapter.cancels).toBe(1);
    stale.reject("Cancelled");
    await settle();
    expect(of("PLAYBACK_ERROR")).toEqual([]);

    const fresh = renderAdapter();
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter: fresh });
    fresh.requests[0].reject("Models not downloaded");
    await settle();
    expect(of("PLAYBACK_ERROR").map((e) => e.error.message)).toEqual(["Models not downloaded"]);
  });

  it("throws when rendering starts without a session", async () => {
    const coordinator = new TtsSessionCoordinator();
    await expect(coordinator.startDownloadedRendering({ startIndex: 0, adapter: renderAdapter() })).rejects.toThrow(
      "TTS downloaded session is not active",
    );
    expect(() => coordinator.scheduleAudioClockCallback(1, () => {})).toThrow("TTS downloaded-audio queue is not active");
    expect(coordinator.enqueueRenderedSentence({ requestId: 0, sentenceIndex: 0, sampleRate: RATE, samples: new Int16Array(9), text: "" })).toBe(false);
  });
});

describe("rate and voice changes", () => {
  /** A session two sentences (4 s each) into playback, `ms` after the first started. */
  async function playing(ms: number) {
    const s = session(sentences(5));
    const adapter = renderAdapter({ auto: true, seconds: () => 4 });
    await s.coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    s.context.tick(25 + ms);
    await settle();
    return { ...s, adapter };
  }

  it("resumes the cursor's sentence at the point reached, paused 1.2 s in", async () => {
    const { coordinator, adapter, of } = await playing(1200);
    coordinator.pauseScheduler();
    coordinator.setPlaybackRate(1.5);
    const change = coordinator.applyDownloadedRateChange(true);
    expect(change.barrier).toBe(0);
    expect(change.rateRevision).toBe(1);
    expect(change.offsetSeconds).toBeCloseTo(1.2, 6);
    const window = coordinator.snapshot().window;
    expect([...window.values()].map((u) => [u.state, u.rateRevision])).toEqual([...window.keys()].map(() => ["DISCOVERED", 1]));

    const faster = renderAdapter({ auto: true, seconds: () => 4, rate: 1.5 });
    faster.resumeAt(change.barrier, change.offsetSeconds);
    await coordinator.startDownloadedRendering({ startIndex: change.barrier, adapter: faster });
    await settle();
    expect(faster.requests.slice(0, 3).map((r) => [r.ordinal, r.offsetSeconds])).toEqual([
      [0, change.offsetSeconds],
      [1, 0],
      [2, 0],
    ]);
    expect(adapter.cancels).toBe(1);
    expect(of("PLAYBACK_ERROR")).toEqual([]);
  });

  it("reads on from the next sentence when the current one was heard to within 50 ms of its end", async () => {
    for (const paused of [true, false]) {
      const { coordinator, context, of } = await playing(3970);
      if (paused) coordinator.pauseScheduler();
      coordinator.setPlaybackRate(1.5);
      const change = coordinator.applyDownloadedRateChange(paused);
      expect(change).toEqual({ barrier: 1, rateRevision: 1, offsetSeconds: 0 });
      expect(coordinator.snapshot().cursor).toBe(1);

      const faster = renderAdapter({ auto: true, seconds: () => 4, rate: 1.5 });
      faster.resumeAt(change.barrier, change.offsetSeconds);
      await coordinator.startDownloadedRendering({ startIndex: change.barrier, adapter: faster });
      await settle();
      if (paused) coordinator.resumeScheduler();
      context.tick(200);
      expect(of("PLAYBACK_ERROR")).toEqual([]);
      expect(of("AUDIO_START").map((e) => e.ordinal)).toEqual([0, 1]);
      expect(faster.requests[0]).toMatchObject({ ordinal: 1, offsetSeconds: 0 });
    }
  });

  it("pauses a sentence heard to its end (its end event still to come) as ended", async () => {
    const s = session(sentences(3));
    const adapter = renderAdapter({ auto: true, seconds: () => 1 });
    await s.coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    const [first] = s.context.started.filter((source) => (source.buffer?.length ?? 0) > 1);
    first.endAt += 0.5; // the audio clock passes its end before the event comes
    s.context.tick(25 + 1010);
    s.coordinator.pauseScheduler();
    expect(s.of("AUDIO_NATURAL_END").map((e) => e.ordinal)).toEqual([0]);
    expect(s.coordinator.snapshot().cursor).toBe(1);
    s.context.tick(500);
    s.coordinator.resumeScheduler();
    s.context.tick(2100);
    await settle();
    expect(s.of("PLAYBACK_ERROR")).toEqual([]);
    // Sentence 1 had just started when the pause came; it starts again on resuming.
    expect(s.of("AUDIO_START").map((e) => e.ordinal)).toEqual([0, 1, 1, 2]);
    expect(s.of("AUDIO_NATURAL_END").map((e) => e.ordinal)).toEqual([0, 1, 2]);
  });

  it("gives the service an offset short of the end 60 ms before it", async () => {
    const { coordinator } = await playing(3940);
    coordinator.setPlaybackRate(2);
    const change = coordinator.applyDownloadedRateChange(false);
    expect(change.barrier).toBe(0);
    expect(change.offsetSeconds).toBeCloseTo(3.94, 6);
  });

  it("lets the audible sentence finish in the old voice", async () => {
    const { coordinator, context, of } = await playing(1000);
    const change = coordinator.applyDownloadedVoiceChange(false);
    expect(change).toEqual({ barrier: 1, rateRevision: 1 });
    expect(coordinator.snapshot().window.get(0)?.state).toBe("PLAYING");
    expect(coordinator.snapshot().window.get(1)?.state).toBe("DISCOVERED");
    expect(coordinator.schedulerSnapshot().bufferedCount).toBe(1);
    expect(of("AUDIO_CANCEL").map((e) => e.ordinal)).toEqual([1]);

    const newVoice = renderAdapter({ auto: true, seconds: () => 4 });
    await coordinator.startDownloadedRendering({ startIndex: change.barrier, adapter: newVoice });
    await settle();
    context.tick(3100);
    expect(of("AUDIO_NATURAL_END").map((e) => e.ordinal)).toEqual([0]);
    expect(of("AUDIO_START").map((e) => e.ordinal)).toEqual([0, 1]);
    expect(newVoice.requests[0].ordinal).toBe(1);
  });
});

describe("the source and its units", () => {
  it("appends only in document order", () => {
    const coordinator = new TtsSessionCoordinator();
    coordinator.start(sentences(2, 4));
    expect(() => coordinator.appendSource(sentences(1, 3))).toThrow("TTS source must be appended in document order");
    expect(() => coordinator.appendSource(sentences(1, 4, 5))).toThrow("TTS source must be appended in document order");
    expect(coordinator.appendSource(sentences(2, 5))).toBe(2);
    expect(coordinator.sourceLength).toBe(4);
    expect(coordinator.firstSourceOrdinalInSection(5)).toBe(2);
    expect(coordinator.firstSourceOrdinalInSection(9)).toBe(-1);
  });

  it("discovers units that connect to the window only", () => {
    const coordinator = new TtsSessionCoordinator();
    const source = sentences(4);
    coordinator.start(source);
    const descriptor = (ordinal: number, sentence = source[ordinal]) => ({
      ordinal,
      sourceOrderKey: `00000000:${String(sentence.startOffset).padStart(16, "0")}:${String(sentence.endOffset).padStart(16, "0")}`,
      range: { sectionIndex: 0, startOffset: sentence.startOffset, endOffset: sentence.endOffset },
      sourceText: sentence.text,
      spokenText: sentence.text,
      sourceTextHash: "a",
      spokenTextHash: "a",
      renderSpec: {},
    });
    expect(coordinator.discover(descriptor(1))).toBe(false); // nothing before it
    expect(coordinator.discover(descriptor(0))).toBe(true);
    expect(coordinator.discover(descriptor(2))).toBe(false); // a gap
    expect(coordinator.discover(descriptor(1, source[0]))).toBe(false); // out of order
    expect(coordinator.discover(descriptor(1))).toBe(true);
    expect(coordinator.discover(descriptor(1))).toBe(true); // the same again
    expect(coordinator.discover({ ...descriptor(1), sourceTextHash: "b" })).toBe(false);
    expect(coordinator.discover(descriptor(30, source[3]))).toBe(false); // outside the window
  });

  it("binds the ranges of a section shown again", () => {
    const coordinator = new TtsSessionCoordinator();
    coordinator.start([...sentences(2, 1), ...sentences(2, 2)]);
    const range = document.createRange();
    const shown = sentences(2, 2).map((s) => ({ ...s, range }));
    shown[1] = { ...shown[1], text: "Changed." };
    expect(coordinator.bindMountedSection(2, shown)).toBe(true);
    expect([0, 1, 2, 3].map((o) => coordinator.sourceSentence(o)?.range === range)).toEqual([false, false, true, false]);
    expect(coordinator.bindMountedSection(2, shown)).toBe(false);
  });

  it("arms one navigation for a scheduled unit with exactly its range", async () => {
    const { coordinator, of } = session(sentences(3));
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter: renderAdapter({ auto: true }) });
    await settle();
    const [scheduled] = of("SCHEDULED");
    const target = { sectionIndex: 0, startOffset: 0, endOffset: 15 };
    expect(coordinator.armNavigation({ token: "n", scheduleToken: scheduled.schedule.token, target: { ...target, endOffset: 14 } })).toBe(false);
    expect(coordinator.armNavigation({ token: "n", scheduleToken: scheduled.schedule.token, target })).toBe(true);
    expect(coordinator.armNavigation({ token: "m", scheduleToken: scheduled.schedule.token, target })).toBe(false);
    expect(coordinator.snapshot().activeNavigation).toEqual({ token: "n", scheduleToken: scheduled.schedule.token, target });
    expect(coordinator.completeNavigation("n")).toBe(true);
    expect(coordinator.snapshot().activeNavigation).toBeNull();
  });
});

describe("platform voices", () => {
  it("speaks one sentence at a time, asks for more text and completes at the end of the book", async () => {
    const coordinator = new TtsSessionCoordinator();
    const events: TtsSessionEvent[] = [];
    coordinator.subscribe((event) => event.type !== "STATE_CHANGED" && events.push(event));
    const spoken: [number, string][] = [];
    let refills = 0;
    const adapter: TtsPlatformAdapter = {
      renderSpec: () => ({ engineVersion: "platform-native" }),
      speak: ({ ordinal, scheduleToken }) => void spoken.push([ordinal, scheduleToken]),
      stop: () => {},
      refillSource: async () => {
        refills += 1;
        if (refills === 1) coordinator.appendSource(sentences(1, 1));
        else coordinator.markEndOfBook();
      },
    };
    coordinator.play({ engine: "platform", source: sentences(2), adapter });
    await settle();
    for (let ordinal = 0; ordinal < 3; ++ordinal) {
      expect(coordinator.platformAudioStarted(ordinal)).toBe(true);
      expect(coordinator.platformAudioEnded(ordinal)).toBe(true);
      await settle();
    }
    expect(spoken).toEqual([
      [0, "platform-schedule:1"],
      [1, "platform-schedule:2"],
      [2, "platform-schedule:3"],
    ]);
    expect(events.filter((e) => e.type === "AUDIO_START").map((e) => (e as { text: string }).text)).toEqual([
      "Sentence 0.0.",
      "Sentence 0.1.",
      "Sentence 1.0.",
    ]);
    expect(events.at(-1)).toEqual({ type: "PLAYBACK_COMPLETE" });
  });

  it("reports a failure to speak", async () => {
    const coordinator = new TtsSessionCoordinator();
    const errors: string[] = [];
    coordinator.subscribe((event) => event.type === "PLAYBACK_ERROR" && errors.push(event.error.message));
    coordinator.play({
      engine: "platform",
      source: sentences(1),
      adapter: {
        renderSpec: () => ({}),
        speak: async () => Promise.reject("On-device text-to-speech is not available on this device"),
        stop: () => {},
        refillSource: async () => {},
      },
    });
    await settle();
    expect(errors).toEqual(["On-device text-to-speech is not available on this device"]);
  });
});
