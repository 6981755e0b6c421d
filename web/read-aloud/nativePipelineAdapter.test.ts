import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import type { PipelineCommands, TtsPipelineStartPayload } from "./mobileTts";
import { createNativePipelineAdapter, type NativePipelineOptions } from "./nativePipelineAdapter";
import type { TtsSourceSentence } from "./sessionCoordinator";

const PLAYER = "plugin:mobile-tts|";

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/**
 * An adapter over a source of `count` sentences, the phone's player on the
 * fake bridge, and pipeline commands that record what they were given.
 */
function setup(count = 10, overrides: Partial<NativePipelineOptions> = {}) {
  const texts = Array.from({ length: count }, (_, i) => `Sentence ${i}.`);
  const coordinator = {
    get sourceLength() {
      return texts.length;
    },
    sourceSentence: (i: number) => (texts[i] === undefined ? undefined : ({ text: texts[i] } as TtsSourceSentence)),
  };
  const log: string[] = [];
  let position: number | Error = 0;
  const bridge = installFakeBridge({
    commands: Object.fromEntries(
      ["audio_session_start", "audio_pause", "audio_resume", "audio_stop"].map((name) => [
        PLAYER + name,
        (args: Record<string, unknown>) => {
          log.push(name + (name === "audio_session_start" ? ` ${(args.payload as { requestId: number }).requestId}` : ""));
          return null;
        },
      ]),
    ),
  });
  let nextSession = 100;
  const starts: TtsPipelineStartPayload[] = [];
  const commands = {
    start: vi.fn(async (payload: TtsPipelineStartPayload) => {
      starts.push(payload);
      log.push(`start ${payload.startIndex} at ${payload.offsetSeconds}`);
      return nextSession++;
    }),
    append: vi.fn(async (sessionId: number, sentences: { index: number }[]) => {
      log.push(`append ${sessionId} ${sentences.map((s) => s.index).join(",")}`);
    }),
    stop: vi.fn(async (sessionId: number) => {
      log.push(`stop ${sessionId}`);
    }),
  } satisfies PipelineCommands;
  let voice = { modelId: "korvex_en_35m", speakerId: 0 };
  let rate = 1;
  let requestId = 0;
  const { adapter, controls } = createNativePipelineAdapter({
    coordinator,
    getVoice: () => voice,
    getPlaybackRate: () => rate,
    getPlayerPosition: async () => {
      if (position instanceof Error) throw position;
      return position;
    },
    reserveRequestId: async () => ++requestId,
    prewarmSource: async () => {},
    allowNativeEvents: () => log.push("allow"),
    commands,
    ...overrides,
  });
  const speak = (ordinal: number, resume = false) =>
    adapter.speak({ ordinal, resume, scheduleToken: `s${ordinal}`, sentence: coordinator.sourceSentence(ordinal)! });
  return {
    adapter,
    controls,
    commands,
    bridge,
    log,
    starts,
    texts,
    speak,
    setVoice: (v: typeof voice) => (voice = v),
    setRate: (r: number) => (rate = r),
    setPosition: (p: number | Error) => (position = p),
    /** Waits for everything queued on the adapter's chain so far. */
    settle: () => controls.appendNewSentences(),
  };
}

describe("createNativePipelineAdapter", () => {
  it("starts the pipeline at the first sentence asked for, with everything the source holds from there", async () => {
    const t = setup(4);
    await t.speak(1);
    expect(t.log).toEqual(["allow", "audio_session_start 1", "start 1 at 0"]);
    expect(t.starts[0]).toEqual({
      sentences: [
        { index: 1, text: "Sentence 1." },
        { index: 2, text: "Sentence 2." },
        { index: 3, text: "Sentence 3." },
      ],
      sid: 0,
      modelId: "korvex_en_35m",
      startIndex: 1,
      offsetSeconds: 0,
      playbackRate: 1,
    });
  });

  it("sends nothing for a sentence already queued, and appends only what the source gained", async () => {
    const t = setup(3);
    await t.speak(0);
    await t.speak(1);
    await t.speak(2);
    expect(t.commands.append).not.toHaveBeenCalled();
    t.texts.push("Sentence 3.", "Sentence 4.");
    await t.speak(3);
    await t.speak(4);
    expect(t.log.slice(-1)).toEqual(["append 100 3,4"]);
    expect(t.commands.append).toHaveBeenCalledTimes(1);
  });

  it("refills the source, then appends what came in", async () => {
    const t = setup(2);
    const { adapter } = createNativePipelineAdapter({
      coordinator: { get sourceLength() { return t.texts.length; }, sourceSentence: (i) => ({ text: t.texts[i] }) as TtsSourceSentence },
      getVoice: () => ({ modelId: "kitten_mini_en_v0_8", speakerId: 5 }),
      reserveRequestId: async () => 7,
      prewarmSource: async () => t.texts.push("More."),
      commands: t.commands,
    });
    await adapter.speak({ ordinal: 0, resume: false, scheduleToken: "a", sentence: { text: "x" } as TtsSourceSentence });
    await adapter.refillSource();
    expect(t.log.slice(-1)).toEqual(["append 100 2"]);
    expect(t.starts[0]).toMatchObject({ sid: 5, modelId: "kitten_mini_en_v0_8", playbackRate: 1 });
  });

  it("pauses the player on stop and resumes it for the paused sentence or a later one", async () => {
    const t = setup();
    await t.speak(0);
    await t.speak(2);
    t.adapter.stop();
    await t.speak(2, true);
    expect(t.log.slice(3)).toEqual(["audio_pause", "allow", "audio_resume"]);
    expect(t.commands.start).toHaveBeenCalledTimes(1);
  });

  it("starts a new pipeline session when asked to resume before the paused sentence", async () => {
    const t = setup();
    await t.speak(0);
    await t.speak(3);
    t.adapter.stop();
    await t.speak(1, true);
    expect(t.log.slice(3)).toEqual(["audio_pause", "stop 100", "allow", "audio_session_start 2", "start 1 at 0"]);
    // While paused, a sentence without resume changes nothing.
    t.adapter.stop();
    await t.speak(5);
    expect(t.log.slice(-1)).toEqual(["audio_pause"]);
  });

  it("restarts a rate change while paused where the player stands, in seconds at rate 1", async () => {
    const t = setup(12);
    await t.speak(7);
    t.adapter.stop();
    t.setPosition(2.5);
    t.setRate(1.5);
    await t.speak(7, true); // the session now begins at sentence 7, 2.5 s in, at rate 1.5
    expect(t.starts[1]).toMatchObject({ startIndex: 7, offsetSeconds: 2.5, playbackRate: 1.5 });

    t.adapter.stop();
    t.setPosition(4);
    t.setRate(2);
    await t.speak(7, true);
    expect(t.starts[2]).toMatchObject({ startIndex: 7, offsetSeconds: 2.5 + 4 * 1.5, playbackRate: 2 });
  });

  it("does not add the session's start offset to a later sentence", async () => {
    const t = setup(12);
    await t.speak(7);
    t.adapter.stop();
    t.setPosition(2.5);
    t.setRate(1.5);
    await t.speak(7, true);
    await t.speak(8);
    t.adapter.stop();
    t.setPosition(4);
    t.setRate(2);
    await t.speak(8, true);
    expect(t.starts[2]).toMatchObject({ startIndex: 8, offsetSeconds: 4 * 1.5 });
  });

  it("restarts from the sentence's start on a voice change, paused or not, and on a rate change while playing", async () => {
    const t = setup();
    t.setPosition(3);
    await t.speak(2);
    t.setVoice({ modelId: "korvex_en_35m", speakerId: 1 });
    await t.speak(3);
    t.adapter.stop();
    t.setVoice({ modelId: "kitten_mini_en_v0_8", speakerId: 1 });
    await t.speak(3, true);
    t.setRate(1.25);
    await t.speak(4);
    expect(t.starts.map((s) => [s.startIndex, s.offsetSeconds, s.sid, s.modelId, s.playbackRate])).toEqual([
      [2, 0, 0, "korvex_en_35m", 1],
      [3, 0, 1, "korvex_en_35m", 1],
      [3, 0, 1, "kitten_mini_en_v0_8", 1],
      [4, 0, 1, "kitten_mini_en_v0_8", 1.25],
    ]);
    expect(t.commands.stop.mock.calls.map(([id]) => id)).toEqual([100, 101, 102]);
  });

  it("counts a failed position query as the sentence's start", async () => {
    const t = setup();
    await t.speak(4);
    t.adapter.stop();
    t.setPosition(new Error("no player"));
    t.setRate(2);
    await t.speak(4, true);
    expect(t.starts[1]).toMatchObject({ startIndex: 4, offsetSeconds: 0 });
  });

  it("fails with no text to read, and stops the native audio when a start fails, without breaking the chain", async () => {
    const t = setup(2);
    await expect(t.speak(5)).rejects.toThrow("No text to read");
    expect(t.log).toEqual([]);

    t.commands.start.mockRejectedValueOnce("TTS voice files are missing in /x. Download the voice again.");
    await expect(t.speak(0)).rejects.toBe("TTS voice files are missing in /x. Download the voice again.");
    expect(t.log).toEqual(["allow", "audio_session_start 1", "audio_stop"]);

    await t.speak(0);
    expect(t.log.slice(-1)).toEqual(["start 0 at 0"]);
  });

  it("ignores failed appends, pipeline stops, pauses and audio stops", async () => {
    const t = setup(2);
    t.commands.append.mockRejectedValue("gone");
    t.commands.stop.mockRejectedValue("gone");
    await t.speak(0);
    t.texts.push("Late.");
    await expect(t.controls.appendNewSentences()).resolves.toBeUndefined();
    await expect(t.controls.hardStop()).resolves.toBeUndefined();
  });

  it("does nothing after a hard stop, even while the hard stop still waits on the chain", async () => {
    const t = setup();
    await t.speak(0);
    const stopping = deferred();
    t.commands.stop.mockImplementationOnce(async () => {
      t.log.push("stop (slow)");
      await stopping.promise;
    });
    const hardStop = t.controls.hardStop();
    await t.speak(1, true);
    t.adapter.stop();
    await t.speak(9);
    stopping.resolve();
    await hardStop;
    await t.speak(0);
    t.adapter.stop();
    await t.settle();
    expect(t.log.slice(3)).toEqual(["stop (slow)", "audio_stop"]);
  });

  it("describes its audio as the pipeline's", () => {
    const t = setup();
    t.setVoice({ modelId: "kitten_mini_en_v0_8", speakerId: 2 });
    t.setRate(1.5);
    expect(t.adapter.renderSpec()).toEqual({
      modelAssetHash: "native-pipeline",
      engineVersion: "sherpa-onnx-1.13.4",
      voiceId: "kitten_mini_en_v0_8:2",
      speakerId: 2,
      locale: "en",
      normalizerVersion: "exact-utf8-v1",
      synthesisRate: 1,
      playbackRate: 1.5,
      sampleFormat: "pcm-s16le-mono",
    });
  });
});
