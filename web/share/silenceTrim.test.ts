import { describe, expect, test, vi } from "vitest";
import { computePcmVoiceFrames, computeVoiceSilenceTrim, findSpeechBounds, trimFinishedVoiceRecording, type VoiceFrame } from "./silenceTrim";

const card = { quote: "q", title: "t", coverImage: null, dark: true };

/** Quiet noise, then a 440 Hz tone, then quiet noise, at `rate`. */
function silenceToneSilence(rate: number, silenceMs: number, toneMs: number, afterMs: number): Float32Array {
  const count = (ms: number) => Math.round((ms / 1000) * rate);
  const samples = new Float32Array(count(silenceMs) + count(toneMs) + count(afterMs));
  let seed = 7;
  for (let i = 0; i < samples.length; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    samples[i] = ((seed / 2147483648) * 2 - 1) * 0.001;
  }
  const from = count(silenceMs);
  for (let i = 0; i < count(toneMs); i++) samples[from + i] = 0.4 * Math.sin((2 * Math.PI * 440 * i) / rate);
  return samples;
}

describe("trimming a recording of silence, a tone and silence", () => {
  test.each([48_000, 44_100])("at %i Hz the span is the tone with 180 ms before and 260 ms after", (rate) => {
    const samples = silenceToneSilence(rate, 1_000, 1_500, 1_200);
    const frames = computePcmVoiceFrames(samples, rate);
    expect(frames[1]!.elapsedMs).toBeCloseTo(20, 6);
    const trim = computeVoiceSilenceTrim(frames, (samples.length / rate) * 1000);
    // The tone's first frame starts at 1000 ms and its last at 2480 ms.
    expect(trim.trimStartMs).toBe(820);
    expect(trim.trimEndMs).toBe(2740);
    expect(trim.trimmedDurationMs).toBe(1920);
    expect(trim.waveformPeaks).toHaveLength(20);
    expect(Math.max(...trim.waveformPeaks)).toBeCloseTo(0.96, 3);
  });

  test("the hand-over drops the samples of the graph's delay and moves the span onto the recording", () => {
    const rate = 48_000;
    const samples = silenceToneSilence(rate, 1_000, 1_500, 1_200);
    const blocks = [samples.slice(0, 100_000), samples.slice(100_000)];
    const handOver = (audioDelayMs: number) =>
      trimFinishedVoiceRecording({ blocks, sampleRate: rate, audioDelayMs, levelHistory: [], durationMs: 3_700, audioContext: null, card });
    expect(handOver(180)).toMatchObject({ trimStartMs: 1_000, trimEndMs: 2_920 });
    expect(handOver(0)).toMatchObject({ trimStartMs: 820, trimEndMs: 2_740 });
  });
});

const flat = (levels: number[], stepMs = 20): VoiceFrame[] => levels.map((rms, i) => ({ elapsedMs: i * stepMs, rms }));

describe("finding the speech", () => {
  test("silence throughout, or too little range, is not trimmed", () => {
    expect(findSpeechBounds(flat(new Array(100).fill(0.0005)))).toBeNull();
    const narrow = flat(Array.from({ length: 100 }, (_, i) => (i % 2 ? 0.1 : 0.06)));
    expect(findSpeechBounds(narrow)).toBeNull();
    expect(computeVoiceSilenceTrim(flat(new Array(100).fill(0.0005)), 2_000)).toMatchObject({ trimStartMs: 0, trimEndMs: 2_000 });
  });

  test("a single loud frame inside silence is not speech", () => {
    const levels = new Array(100).fill(0.001);
    levels[50] = 0.5;
    levels[51] = 0.5; // 40 ms: still shorter than 60 ms
    expect(findSpeechBounds(flat(levels))).toBeNull();
  });

  test("at 30 frames a second two loud frames are enough", () => {
    const levels = new Array(60).fill(0.001);
    levels[30] = levels[31] = 0.5;
    expect(findSpeechBounds(flat(levels, 33.3))).toEqual({ first: 30, last: 31 });
  });

  test("speech near the start keeps the span from 0; a short span keeps the whole recording", () => {
    const early = new Array(100).fill(0.001);
    for (let i = 5; i < 60; i++) early[i] = 0.3;
    expect(computeVoiceSilenceTrim(flat(early), 2_000)).toMatchObject({ trimStartMs: 0, trimEndMs: 1_440 });

    // Speech from 960 ms in a 1,000 ms recording: 780 to 1,000 ms is 250 ms or less, so nothing is cut.
    const late = new Array(50).fill(0.001);
    for (let i = 48; i < 50; i++) late[i] = 0.3;
    late.push(0.3, 0.3);
    expect(computeVoiceSilenceTrim(flat(late), 1_000)).toMatchObject({ trimStartMs: 0, trimEndMs: 1_000, trimmedDurationMs: 1_000 });
  });
});

describe("the speech test's edges", () => {
  const dB = (level: number) => 10 ** (level / 20);
  /** 100 frames of 20 ms: a floor level, with other levels over the given frame ranges. */
  const levels = (floor: number, spans: [number, number, number][]) => {
    const out = new Array(100).fill(dB(floor));
    for (const [from, to, level] of spans) for (let i = from; i <= to; i++) out[i] = dB(level);
    return flat(out);
  };

  test.each([
    [8, null],
    [9.9, null],
    [11, { first: 40, last: 60 }],
  ])("speech %s dB above the floor is found: %j", (range, bounds) => {
    expect(findSpeechBounds(levels(-50, [[40, 60, -50 + range]]))).toEqual(bounds);
  });

  test("quiet sound 30 dB under the peak is not speech, 20 dB under it is", () => {
    // Floor −80, peak −10: the threshold is peak − 25 = −35 dB.
    expect(findSpeechBounds(levels(-80, [[20, 39, -40], [40, 60, -10], [61, 80, -40]]))).toEqual({ first: 40, last: 60 });
    expect(findSpeechBounds(levels(-80, [[20, 39, -30], [40, 60, -10], [61, 80, -30]]))).toEqual({ first: 20, last: 80 });
  });
});

describe("the second, shorter clip", () => {
  const rate = 48_000;
  /** A recording of 100 ms of silence, a tone, and the rest of 2 s in silence, handed over with an audio context. */
  const handOver = (toneMs: number) => {
    // Suspended: the render waits for the resume, and the test cancels it there.
    const context = { state: "suspended", close: vi.fn(async () => {}), resume: vi.fn(async () => {}) } as unknown as AudioContext;
    const samples = silenceToneSilence(rate, 100, toneMs, 1_900 - toneMs);
    const outcome = trimFinishedVoiceRecording({ blocks: [samples], sampleRate: rate, audioDelayMs: 0, levelHistory: [], durationMs: 2_000, audioContext: context, card });
    outcome.trimmed?.promise.catch(() => {});
    outcome.trimmed?.cancel();
    return { outcome, context };
  };

  test("is not made when the trim cuts 50 ms or less at both ends; the context is closed", () => {
    // The tone ends at 1,720 ms: its last frame starts at 1,700 and the kept span ends 40 ms before the end.
    const { outcome, context } = handOver(1_620);
    expect(outcome).toMatchObject({ trimStartMs: 0, trimEndMs: 1_960 });
    expect(outcome.trimmed).toBeUndefined();
    expect(context.close).toHaveBeenCalled();
  });

  test("is made when one end loses more than 50 ms", () => {
    // The tone ends at 1,680 ms: the kept span ends at 1,920, 80 ms before the end.
    const { outcome } = handOver(1_580);
    expect(outcome).toMatchObject({ trimStartMs: 0, trimEndMs: 1_920 });
    expect(outcome.trimmed).toBeDefined();
  });
});
