import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentBookIdAtom, foliateViewAtom } from "../reader/atoms";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { freshStore } from "../test/jotai";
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
