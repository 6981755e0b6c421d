import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { trackEvent } from "../account/analytics";
import { getHistoryContext, historyStore } from "./historyStore";
import { useReadingMetrics, type ReadingMetricsInput } from "./useReadingMetrics";

vi.mock("../account/analytics", () => ({ trackEvent: vi.fn() }));

const emma = { contentKey: "emma", title: "Emma", author: "Jane Austen" };
const persuasion = { contentKey: "persuasion", title: "Persuasion", author: "Jane Austen" };
const view = Object.assign(new EventTarget(), { renderer: { getContents: () => [] } });

let focused = true;
let record: MockInstance<typeof historyStore.record>;

/** Reading seconds recorded per book and owner. */
function recorded(kind = "reading") {
  const totals: Record<string, number> = {};
  for (const [context, from, to, k] of record.mock.calls) {
    if (k !== kind) continue;
    const key = `${context.userId}/${context.contentKey}`;
    totals[key] = (totals[key] ?? 0) + (to - from) / 1000;
  }
  return totals;
}

const noListening = () => ({});
const inputs = (overrides: Partial<ReadingMetricsInput> = {}): ReadingMetricsInput => ({
  view,
  location: 0,
  readerVisible: true,
  playbackStatus: "idle",
  getListeningTotals: noListening,
  historyBook: emma,
  historyOwner: "",
  ...overrides,
});

function mount(overrides: Partial<ReadingMetricsInput> = {}) {
  return renderHook((props: ReadingMetricsInput) => useReadingMetrics(props), { initialProps: inputs(overrides) });
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2024, 4, 6, 10, 0) });
  focused = true;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  record = vi.spyOn(historyStore, "record").mockResolvedValue();
});
afterEach(() => vi.useRealTimers());

describe("reading time", () => {
  it("goes to the book open at the time, signed out as the empty owner", async () => {
    const hook = mount();
    expect(getHistoryContext()).toEqual({ ...emma, userId: "" });
    await vi.advanceTimersByTimeAsync(30_000);
    hook.rerender(inputs({ location: 1, historyBook: persuasion }));
    await vi.advanceTimersByTimeAsync(15_000);
    hook.unmount();
    expect(recorded()).toEqual({ "/emma": 30, "/persuasion": 15 });
    expect(getHistoryContext()).toBeNull();
  });

  it("joins the spans of one book between samples into one record, however often the caller rebuilds it", async () => {
    const hook = mount();
    for (let k = 1; k <= 3; ++k) {
      await vi.advanceTimersByTimeAsync(5_000);
      hook.rerender(inputs({ location: k, historyBook: { ...emma } }));
      window.dispatchEvent(new Event("pointerdown"));
    }
    expect(record).toHaveBeenCalledTimes(1);
    expect(recorded()).toEqual({ "/emma": 15 });
    hook.unmount();
  });

  it("is not counted while read-aloud plays or buffers", async () => {
    const hook = mount({ historyOwner: "u1", playbackStatus: "playing" });
    await vi.advanceTimersByTimeAsync(30_000);
    hook.rerender(inputs({ historyOwner: "u1", playbackStatus: "buffering" }));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(recorded()).toEqual({});
    hook.rerender(inputs({ historyOwner: "u1", playbackStatus: "paused" }));
    await vi.advanceTimersByTimeAsync(15_000);
    hook.unmount();
    expect(recorded()).toEqual({ "u1/emma": 15 });
  });

  it("is not counted while the window is unfocused, and focus counts again at once", async () => {
    focused = false;
    const hook = mount();
    await vi.advanceTimersByTimeAsync(45_000);
    expect(recorded()).toEqual({});
    focused = true;
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(10_000);
    window.dispatchEvent(new Event("blur"));
    hook.unmount();
    expect(recorded()).toEqual({ "/emma": 10 });
  });

  it("is not counted with the reader hidden or no book view", async () => {
    const hook = mount({ readerVisible: false });
    await vi.advanceTimersByTimeAsync(30_000);
    hook.rerender(inputs({ view: null }));
    await vi.advanceTimersByTimeAsync(30_000);
    hook.unmount();
    expect(recorded()).toEqual({});
  });
});

describe("listening analytics", () => {
  it("take the first totals as the baseline and report what later totals gained", async () => {
    const answers = [{ "2024-05-06": 100 }, { "2024-05-06": 130 }, { "2024-05-06": 230 }];
    const getListeningTotals = vi.fn(async () => answers.shift() ?? { "2024-05-06": 230 });
    const hook = mount({ getListeningTotals, playbackStatus: "playing" });
    await vi.advanceTimersByTimeAsync(30_000);
    hook.unmount();
    const listening = vi.mocked(trackEvent).mock.calls.filter(([name]) => name === "listening_activity");
    expect(listening.map(([, data]) => (data as { durationSeconds: number }).durationSeconds)).toEqual([130]);
  });
});
