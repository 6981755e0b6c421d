import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReadAloudPlayer, type ReadAloudStatus, type ReadAloudView } from "./readAloudPlayer";
import { SYSTEM_VOICE_UNAVAILABLE, type WebSpeech } from "./systemVoice";

const TEXT = ["The first sentence is here.", "A second one follows it.", "And the last one ends it."];

/** A scripted stand-in for the web view's speech synthesis: each utterance starts at once and ends when the test says. */
function scriptedSpeech() {
  const spoken: SpeechSynthesisUtterance[] = [];
  let paused = false;
  class Utterance {
    volume = 1;
    rate = 1;
    onstart: (() => void) | null = null;
    onend: (() => void) | null = null;
    onerror: ((event: { error: string }) => void) | null = null;
    onpause: (() => void) | null = null;
    onresume: (() => void) | null = null;
    constructor(readonly text: string) {}
  }
  const synthesis = {
    speak: vi.fn((u: SpeechSynthesisUtterance) => {
      spoken.push(u);
      queueMicrotask(() => u.onstart?.(new Event("start") as SpeechSynthesisEvent));
    }),
    cancel: vi.fn(() => {
      const current = spoken.at(-1);
      current?.onerror?.({ error: "interrupted" } as SpeechSynthesisErrorEvent);
    }),
    pause: vi.fn(() => (paused = true)),
    resume: vi.fn(() => (paused = false)),
    get paused() {
      return paused;
    },
  };
  const speech = { synthesis, Utterance: Utterance as unknown as WebSpeech["Utterance"] } as WebSpeech;
  const end = () => spoken.at(-1)?.onend?.(new Event("end") as SpeechSynthesisEvent);
  const fail = (error: string) => spoken.at(-1)?.onerror?.({ error } as SpeechSynthesisErrorEvent);
  return { speech, spoken, synthesis, end, fail };
}

async function settle() {
  for (let i = 0; i < 200; ++i) await Promise.resolve();
}

function setup({ available = true } = {}) {
  const doc = document;
  doc.getSelection()?.removeAllRanges();
  doc.body.innerHTML = `<p>${TEXT.join(" ")}</p>`;
  const page = doc.createRange();
  page.selectNodeContents(doc.body);
  const view: ReadAloudView = {
    renderer: { getContents: () => [{ doc, index: 0 }], scrollToAnchor: vi.fn() },
    lastLocation: { cfi: "epubcfi(/6/2!/4/2)", range: page },
    goTo: vi.fn(async () => {}),
    book: { sections: [{ linear: "yes" }] },
  };
  const script = scriptedSpeech();
  const invoke = vi.fn(async () => null) as never;
  const statuses: ReadAloudStatus[] = [];
  const errors: (string | null)[] = [];
  const settings = { engine: "native" as const, modelId: "korvex_en_35m", speakerId: 0, playbackRate: 1.5, highlight: true, volume: 0.4 };
  const player = new ReadAloudPlayer({
    invoke,
    view: () => view,
    settings: () => settings,
    onStatus: (s) => statuses.push(s),
    onError: (e) => errors.push(e),
    speech: () => (available ? script.speech : null),
  });
  const selected = () => doc.getSelection()?.toString() ?? "";
  return { ...script, invoke, player, statuses, errors, selected };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("reading with the system voice", () => {
  it("speaks the sentences in order at the chosen rate and volume, highlighting each, with no command", async () => {
    const t = setup();
    t.player.play();
    await settle();
    const heard: string[] = [];
    for (let k = 0; k < TEXT.length; ++k) {
      heard.push(t.selected());
      t.end();
      await settle();
    }
    expect(t.spoken.map((u) => [u.text, u.rate, u.volume])).toEqual(TEXT.map((text) => [text, 1.5, 0.4]));
    expect(heard).toEqual(TEXT);
    expect(t.invoke).not.toHaveBeenCalled();
    expect(t.statuses.at(-1)).toBe("idle");
  });

  it("pauses and resumes in place, and a stop reports no error", async () => {
    const t = setup();
    t.player.play();
    await settle();
    t.player.play();
    expect(t.synthesis.pause).toHaveBeenCalledTimes(1);
    expect(t.player.currentStatus).toBe("paused");
    t.player.play();
    expect(t.synthesis.resume).toHaveBeenCalledTimes(1);
    expect(t.player.currentStatus).toBe("playing");
    expect(t.spoken).toHaveLength(1);
    await t.player.stop();
    await settle();
    expect(t.synthesis.cancel).toHaveBeenCalled();
    expect(t.errors.filter(Boolean)).toEqual([]);
    expect(t.player.currentStatus).toBe("idle");
    expect(t.selected()).toBe("");
  });

  it("shows the failure's text, or says the voice is missing", async () => {
    const t = setup();
    t.player.play();
    await settle();
    t.fail("synthesis-failed");
    await settle();
    expect(t.errors.at(-1)).toBe("synthesis-failed");
    expect(t.player.currentStatus).toBe("idle");

    const none = setup({ available: false });
    none.player.play();
    await settle();
    expect(none.errors.at(-1)).toBe(SYSTEM_VOICE_UNAVAILABLE);
    expect(none.player.currentStatus).toBe("idle");
  });

  it("resumes speech the window paused behind its back", async () => {
    const t = setup();
    t.player.play();
    await settle();
    t.synthesis.pause();
    t.player.keepSystemVoiceAlive();
    expect(t.synthesis.paused).toBe(false);
  });
});
