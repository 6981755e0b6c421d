import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentBookIdAtom, foliateViewAtom } from "../reader/atoms";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { freshStore } from "../test/jotai";
import { historyStore, setHistoryContext } from "../history/historyStore";
import { ttsRenderSpeedAtom } from "./atoms";
import { ttsSettingsAtom } from "./settings";
import { lowerUnsustainableRate, useTts } from "./useTts";

describe("a speed the device can't keep up with", () => {
  it.each([
    // rate, render seconds per audio second, lowered to (null: kept)
    [2, 0.6, 1.25],
    [1.5, 0.7, 1], // 1.5 × 0.7 ≥ 1; 0.85 ÷ 0.7 ≈ 1.21
    [1.25, 0.6, null], // 1.25 × 0.6 < 1
    [1.75, 0.45, null], // 1.75 × 0.45 < 1
    [2, 0.5, 1.5], // 2 × 0.5 ≥ 1; 0.85 ÷ 0.5 = 1.7
    [2, 1.2, 1], // nothing listed keeps up: the slowest speed
    [1, 3, null], // normal speed is never lowered
  ])("at %sx with a render speed of %s goes to %s", (rate, ratio, lowered) => {
    const change = lowerUnsustainableRate(rate, ratio);
    if (lowered === null) expect(change).toBeNull();
    else expect(change?.rate).toBe(lowered);
  });

  it("says what it set and what the device could not keep up with", () => {
    expect(lowerUnsustainableRate(2, 0.6)?.notice).toBe("Speed set to 1.25x. This device can't keep up at 2x.");
  });
});

describe("warming the voice engine", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge({ commands: { warm_tts_engine: () => true } });
  });
  afterEach(() => vi.useRealTimers());

  const warmed = () => bridge.calls.filter((c) => c.cmd === "warm_tts_engine").map((c) => c.args);

  /** The hook with a book open, the given engine and measured speeds. */
  function open({ engine = "downloaded", speeds = { korvex_en_35m: 0.4 } }: { engine?: "downloaded" | "native"; speeds?: Record<string, number> } = {}) {
    const { store, wrapper } = freshStore();
    store.set(ttsSettingsAtom, { engine, modelId: "korvex_en_35m", speakerId: 0 });
    store.set(ttsRenderSpeedAtom, speeds);
    store.set(currentBookIdAtom, "book-1");
    store.set(foliateViewAtom, {} as never);
    const hook = renderHook(() => useTts(), { wrapper });
    return { store, ...hook };
  }

  it("loads the model 1 s after a book is open with a model whose speed is known", async () => {
    open();
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(warmed()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(warmed()).toEqual([{ modelId: "korvex_en_35m" }]);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(warmed()).toHaveLength(1);
  });

  it.each([
    ["the model's speed is not measured yet", { speeds: {} }],
    ["the system voice reads", { engine: "native" as const }],
  ])("does nothing while %s", async (_, options) => {
    open(options);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(warmed()).toEqual([]);
  });

  it("counts the second from the moment the conditions hold, and drops it for a book closed before", async () => {
    const { store } = open({ speeds: {} });
    await act(() => vi.advanceTimersByTimeAsync(600));
    act(() => store.set(ttsRenderSpeedAtom, { korvex_en_35m: 0.5 }));
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(warmed()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(warmed()).toHaveLength(1);

    act(() => store.set(currentBookIdAtom, undefined));
    act(() => store.set(currentBookIdAtom, "book-2"));
    await act(() => vi.advanceTimersByTimeAsync(500));
    act(() => store.set(currentBookIdAtom, undefined));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(warmed()).toHaveLength(1);
  });
});

describe("listening with the system voice", () => {
  const book = { userId: "", contentKey: "book-1", title: "Emma", author: "Jane Austen" };
  const utterances: { text: string; onstart: (() => void) | null; onend: (() => void) | null }[] = [];

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
    vi.setSystemTime(Date.UTC(2026, 2, 1, 10));
    installFakeBridge({ commands: {} });
    utterances.length = 0;
    // The web view's speech: each utterance starts at once and ends when the test says.
    vi.stubGlobal(
      "SpeechSynthesisUtterance",
      class {
        onstart: (() => void) | null = null;
        onend: (() => void) | null = null;
        constructor(readonly text: string) {}
      },
    );
    vi.stubGlobal("speechSynthesis", {
      paused: false,
      speak: (u: (typeof utterances)[number]) => {
        utterances.push(u);
        queueMicrotask(() => u.onstart?.());
      },
      cancel: () => {},
      pause: () => {},
      resume: () => {},
    });
  });
  afterEach(() => {
    setHistoryContext(null);
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("records the time the voice speaks in the history of the book being read", async () => {
    const record = vi.spyOn(historyStore, "record").mockResolvedValue(undefined);
    setHistoryContext(book);
    document.body.innerHTML = "<p>The first sentence is here. A second one follows it.</p>";
    const page = document.createRange();
    page.selectNodeContents(document.body);
    const { store, wrapper } = freshStore();
    store.set(ttsSettingsAtom, { engine: "native" });
    store.set(currentBookIdAtom, "book-1");
    store.set(foliateViewAtom, {
      renderer: { getContents: () => [{ doc: document, index: 0 }], scrollToAnchor: () => {} },
      lastLocation: { cfi: "epubcfi(/6/2!/4/2)", range: page },
      goTo: async () => {},
      book: { sections: [{ linear: "yes" }] },
    } as never);
    const { result } = renderHook(() => useTts(), { wrapper });
    const started = Date.now();
    act(() => result.current.play());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(utterances.map((u) => u.text)).toEqual(["The first sentence is here."]);
    await act(() => vi.advanceTimersByTimeAsync(4000));
    act(() => utterances[0].onend?.());
    expect(record).toHaveBeenCalledWith(book, started, started + 4000, "listening");
    expect(result.current.getListeningTotals()).toEqual({ "2026-03-01": 4 });
  });
});
