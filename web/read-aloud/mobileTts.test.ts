import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import {
  type AudioPositionReply,
  defaultCommands,
  mobileTtsAudioPause,
  mobileTtsAudioPosition,
  mobileTtsAudioResume,
  mobileTtsAudioSessionStart,
  mobileTtsAudioSetVolume,
  mobileTtsAudioStop,
  mobileTtsIsAvailable,
  mobileTtsListeningTotals,
  mobileTtsSetNowPlaying,
  mobileTtsSpeak,
  mobileTtsStop,
  onMobileTtsAudioEvent,
  onMobileTtsMediaAction,
  type ListeningHistory,
} from "./mobileTts";
import type { ListeningPiece } from "../history/history";
import { historyStore } from "../history/historyStore";

const POSITION: AudioPositionReply = { positionSeconds: 3.5, historySegments: null, historyError: false, listeningSecondsByDay: { "2026-12-17": 42 } };

describe("the mobile-tts bindings", () => {
  it("send each command with its payload and read the replies", async () => {
    const bridge = installFakeBridge({
      commands: {
        "plugin:mobile-tts|is_available": () => ({ available: true }),
        "plugin:mobile-tts|audio_position": () => POSITION,
        ...Object.fromEntries(
          ["speak", "stop", "set_now_playing", "audio_session_start", "audio_set_volume", "audio_pause", "audio_resume", "audio_stop"].map(
            (name) => [`plugin:mobile-tts|${name}`, () => null],
          ),
        ),
        tts_pipeline_start: () => ({ sessionId: 9 }),
        tts_pipeline_append: () => null,
        tts_pipeline_stop: () => null,
      },
    });
    await expect(mobileTtsIsAvailable()).resolves.toBe(true);
    await expect(mobileTtsAudioPosition()).resolves.toBe(3.5);
    await mobileTtsSpeak({ requestId: 4, sentences: ["Hi."], startIndex: 0, volume: 1, rate: 1.2 });
    await mobileTtsStop();
    await mobileTtsSetNowPlaying({ title: "Emma", subtitle: "Jane Austen" });
    await mobileTtsAudioSessionStart(5);
    await mobileTtsAudioSetVolume(0.5);
    await mobileTtsAudioPause();
    await mobileTtsAudioResume();
    await mobileTtsAudioStop();
    const sentences = [{ index: 3, text: "Hi." }];
    await expect(defaultCommands.start({ sentences, startIndex: 3, sid: 1, modelId: "korvex_en_35m" })).resolves.toBe(9);
    await defaultCommands.append(9, sentences);
    await defaultCommands.stop(9);
    expect(bridge.calls).toEqual([
      { cmd: "plugin:mobile-tts|is_available", args: {} },
      { cmd: "plugin:mobile-tts|audio_position", args: {} },
      { cmd: "plugin:mobile-tts|speak", args: { payload: { requestId: 4, sentences: ["Hi."], startIndex: 0, volume: 1, rate: 1.2 } } },
      { cmd: "plugin:mobile-tts|stop", args: {} },
      { cmd: "plugin:mobile-tts|set_now_playing", args: { payload: { title: "Emma", subtitle: "Jane Austen" } } },
      { cmd: "plugin:mobile-tts|audio_session_start", args: { payload: { requestId: 5 } } },
      { cmd: "plugin:mobile-tts|audio_set_volume", args: { payload: { volume: 0.5 } } },
      { cmd: "plugin:mobile-tts|audio_pause", args: {} },
      { cmd: "plugin:mobile-tts|audio_resume", args: {} },
      { cmd: "plugin:mobile-tts|audio_stop", args: {} },
      { cmd: "tts_pipeline_start", args: { payload: { sentences, startIndex: 3, sid: 1, modelId: "korvex_en_35m" } } },
      { cmd: "tts_pipeline_append", args: { payload: { sessionId: 9, sentences } } },
      { cmd: "tts_pipeline_stop", args: { payload: { sessionId: 9 } } },
    ]);
  });

  it("let a rejected command reach the caller", async () => {
    installFakeBridge({ commands: { tts_pipeline_stop: () => Promise.reject("poisoned lock: another task failed inside") } });
    await expect(defaultCommands.stop(1)).rejects.toBe("poisoned lock: another task failed inside");
  });

  it("deliver a plugin's events until the listener is unregistered", async () => {
    const bridge = installFakeBridge({
      commands: { "plugin:mobile-tts|registerListener": () => null, "plugin:mobile-tts|remove_listener": () => null },
    });
    const starts: unknown[] = [];
    const actions: unknown[] = [];
    const listener = await onMobileTtsAudioEvent("mobile-tts-audio-start", (payload) => starts.push(payload));
    await onMobileTtsMediaAction((payload) => actions.push(payload.action));
    const [audio, media] = bridge.calls.map((call) => call.args as { event: string; handler: string });
    expect(audio.event).toBe("mobile-tts-audio-start");
    expect(media.event).toBe("mobile-tts-media-action");
    const channelEvent = (handler: string) => handler.replace("__CHANNEL__:", "__channel__:");

    bridge.emit(channelEvent(audio.handler), { requestId: 2, sentenceIndex: 7 });
    bridge.emit(channelEvent(media.handler), { action: "pause" });
    await listener.unregister();
    bridge.emit(channelEvent(audio.handler), { requestId: 2, sentenceIndex: 8 });
    expect(starts).toEqual([{ requestId: 2, sentenceIndex: 7 }]);
    expect(actions).toEqual(["pause"]);
    expect(bridge.calls.at(-1)).toEqual({
      cmd: "plugin:mobile-tts|remove_listener",
      args: { event: "mobile-tts-audio-start", channelId: listener.channelId },
    });
  });
});

describe("mobileTtsListeningTotals", () => {
  function history(receive: ListeningHistory["receive"] = async () => {}) {
    const log: string[] = [];
    const store: ListeningHistory = {
      receive: vi.fn(async (pieces: readonly ListeningPiece[]) => {
        await receive(pieces);
        log.push(`stored ${pieces.map((piece) => piece.id).join(",")}`);
      }),
      reportError: vi.fn(() => log.push("error")),
    };
    return { store, log };
  }

  function phone(reply: Partial<AudioPositionReply>, log: string[]) {
    return installFakeBridge({
      commands: {
        "plugin:mobile-tts|audio_position": () => ({ ...POSITION, ...reply }),
        "plugin:mobile-tts|set_now_playing": (args) => {
          log.push(`ack ${(args.payload as { historyAck: string[] }).historyAck.join(",")}`);
          return null;
        },
      },
    });
  }

  it("stores the phone's listening pieces before acknowledging them", async () => {
    const { store, log } = history();
    const bridge = phone({ historySegments: JSON.stringify([{ id: "a" }, { id: "b" }]) }, log);
    await expect(mobileTtsListeningTotals(store)).resolves.toEqual({ "2026-12-17": 42 });
    expect(log).toEqual(["stored a,b", "ack a,b"]);
    expect(bridge.calls.at(-1)?.args).toEqual({ payload: { title: "", historyAck: ["a", "b"] } });
  });

  it.each([null, "", "[]"])("acknowledges nothing for the list %j", async (segments) => {
    const { store, log } = history();
    phone({ historySegments: segments }, log);
    await mobileTtsListeningTotals(store);
    expect(log).toEqual([]);
    expect(store.receive).not.toHaveBeenCalled();
  });

  it("reports the phone's history error, and a list it cannot read or store, without acknowledging it", async () => {
    for (const [reply, receive] of [
      [{ historyError: true }, undefined],
      [{ historySegments: "{not json" }, undefined],
      [{ historySegments: JSON.stringify([{ id: "a" }]) }, () => Promise.reject(new Error("disk full"))],
    ] as [Partial<AudioPositionReply>, ListeningHistory["receive"] | undefined][]) {
      const { store, log } = history(receive);
      phone(reply, log);
      await expect(mobileTtsListeningTotals(store)).resolves.toEqual({ "2026-12-17": 42 });
      expect(log).toEqual(["error"]);
    }
  });

  it("reports a failed acknowledgement", async () => {
    const { store, log } = history();
    installFakeBridge({
      commands: {
        "plugin:mobile-tts|audio_position": () => ({ ...POSITION, historySegments: JSON.stringify([{ id: "a" }]) }),
        "plugin:mobile-tts|set_now_playing": () => Promise.reject("player gone"),
      },
    });
    await mobileTtsListeningTotals(store);
    expect(log).toEqual(["stored a", "error"]);
  });

  it("keeps the pieces in the reading history by default", async () => {
    const piece = {
      id: "piece-1",
      userId: "",
      contentKey: "book",
      title: "Emma",
      author: "Jane Austen",
      startedAt: Date.parse("2026-12-17T10:00:00"),
      endedAt: Date.parse("2026-12-17T10:01:00"),
      listeningSeconds: 55,
    };
    const log: string[] = [];
    phone({ historySegments: JSON.stringify([piece]) }, log);
    await mobileTtsListeningTotals();
    expect(log).toEqual(["ack piece-1"]);
    expect(historyStore.snapshot()?.received).toEqual(["piece-1"]);
  });

  it("rejects when the position query fails", async () => {
    const { store } = history();
    installFakeBridge({ commands: { "plugin:mobile-tts|audio_position": () => Promise.reject("no player") } });
    await expect(mobileTtsListeningTotals(store)).rejects.toBe("no player");
  });
});
