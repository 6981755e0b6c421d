import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { freshStore } from "../test/jotai";
import {
  resolveDeviceLayout,
  runLayoutTransition,
  safeAreaLayoutAtom,
  useTrackSafeAreaLayout,
  watchReaderSettle,
  type DeviceLayout,
  type Insets,
} from "./layout";
import { detectAppPlatform } from "./device";

const insets = (top: number, right: number, bottom: number, left: number): Insets => ({ top, right, bottom, left });
const rect = (x: number, y: number, width: number, height: number, active = true) => ({ x, y, width, height, active });

describe("resolveDeviceLayout", () => {
  it.each<{ label: string; insets: Insets; ios: boolean; layout: DeviceLayout | null; expected: object }>([
    {
      label: "the desktop: nothing",
      insets: insets(0, 0, 0, 0),
      ios: false,
      layout: null,
      expected: { verticalBarEdge: null, statusColumnBottom: null, fold: null },
    },
    {
      label: "iOS in landscape with the bars on the right",
      insets: insets(0, 47, 21, 0),
      ios: true,
      layout: null,
      expected: { verticalBarEdge: "right", statusColumnBottom: null, fold: null },
    },
    {
      label: "iOS mirrored",
      insets: insets(0, 0, 21, 47),
      ios: true,
      layout: null,
      expected: { verticalBarEdge: "left" },
    },
    {
      label: "iOS with a top inset: no vertical bars",
      insets: insets(47, 47, 21, 0),
      ios: true,
      layout: null,
      expected: { verticalBarEdge: null },
    },
    {
      label: "the same insets off iOS",
      insets: insets(0, 47, 21, 0),
      ios: false,
      layout: null,
      expected: { verticalBarEdge: null },
    },
    {
      label: "a plugin layout with divisions decides the edge; a tall status bar gives the column",
      insets: insets(0, 0, 0, 0),
      ios: true,
      layout: { divisions: [], verticalBarEdge: "left", statusBar: { x: 0, y: 0, width: 44, height: 200 } },
      expected: { verticalBarEdge: "left", statusColumnBottom: 200, fold: null },
    },
    {
      label: "a wide status bar gives no column",
      insets: insets(0, 0, 0, 0),
      ios: true,
      layout: { divisions: [], verticalBarEdge: "left", statusBar: { x: 0, y: 0, width: 400, height: 44 } },
      expected: { statusColumnBottom: null },
    },
    {
      label: "active occlusions inside the bar set the column's bottom",
      insets: insets(0, 60, 0, 0),
      ios: true,
      layout: {
        width: 1000,
        divisions: [],
        verticalBarEdge: "right",
        occlusions: [rect(950, 10, 40, 100.4), rect(960, 0, 30, 180.6), rect(950, 0, 40, 900, false), rect(100, 0, 40, 999)],
        statusBar: { x: 950, y: 0, width: 44, height: 50 },
      },
      expected: { verticalBarEdge: "right", statusColumnBottom: 181 },
    },
    {
      label: "the first active tall division is the fold",
      insets: insets(0, 0, 0, 0),
      ios: true,
      layout: { divisions: [rect(0, 0, 900, 10), rect(899.6, 0, 20.4, 800, false), rect(900.4, 0, 19.6, 800)] },
      expected: { verticalBarEdge: null, fold: { x: 900, width: 20 } },
    },
  ])("$label", ({ insets: given, ios, layout, expected }) => {
    expect(resolveDeviceLayout(given, ios, layout)).toMatchObject(expected);
  });
});

describe("useTrackSafeAreaLayout", () => {
  afterEach(async () => {
    window.__OVREL_IPC__ = undefined;
    await detectAppPlatform();
  });

  const nextFrame = () => act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));

  it("keeps insets of 0 and no bars on the desktop", async () => {
    const { wrapper, store } = freshStore();
    const hook = renderHook(() => useTrackSafeAreaLayout(), { wrapper });
    await nextFrame();
    expect(store.get(safeAreaLayoutAtom)).toEqual({
      insets: { top: 0, right: 0, bottom: 0, left: 0 },
      appSafeTop: 0,
      viewportWidth: window.innerWidth,
      verticalBarEdge: null,
      statusColumnBottom: null,
      fold: null,
    });
    expect(document.documentElement).not.toHaveClass("vertical-bars");
    hook.unmount();
    expect(document.body.querySelectorAll("[aria-hidden=true]")).toHaveLength(0);
  });

  it("on iOS takes the plugin's layout and publishes the status column's height", async () => {
    installFakeBridge({
      commands: {
        "plugin:os|platform": () => "ios",
        "plugin:device-layout|get_layout": () => ({ divisions: [], verticalBarEdge: "left", statusBar: { x: 0, y: 0, width: 44, height: 200 } }),
      },
    });
    await detectAppPlatform();
    const { wrapper, store } = freshStore();
    const hook = renderHook(() => useTrackSafeAreaLayout(), { wrapper });
    await act(async () => {});
    await nextFrame();
    const root = document.documentElement;
    expect(root).toHaveClass("vertical-bars", "vertical-bars-left");
    expect(root).not.toHaveClass("vertical-bars-right");
    expect(root.style.getPropertyValue("--vertical-status-height")).toBe("208px");
    expect(store.get(safeAreaLayoutAtom).statusColumnBottom).toBe(200);
    hook.unmount();
    expect(root.style.getPropertyValue("--vertical-status-height")).toBe("");
  });
});

describe("watchReaderSettle", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  async function settledAfter(run: (view: HTMLElement) => void) {
    vi.useFakeTimers();
    const view = document.createElement("foliate-view");
    document.body.appendChild(view);
    let done = false;
    void watchReaderSettle()
      .settled()
      .then(() => (done = true));
    run(view);
    const start = Date.now();
    while (!done && Date.now() - start < 1_000) await vi.advanceTimersByTimeAsync(1);
    return Date.now() - start;
  }

  it("resolves at once without a book view", async () => {
    await expect(watchReaderSettle().settled()).resolves.toBeUndefined();
  });

  it("waits 120 ms when the view never moves", async () => {
    expect(await settledAfter(() => {})).toBe(120);
  });

  it("waits until the view has been quiet for 70 ms", async () => {
    const elapsed = await settledAfter((view) => {
      setTimeout(() => view.dispatchEvent(new Event("relocate")), 50);
      setTimeout(() => view.dispatchEvent(new Event("relocate")), 100);
    });
    expect(elapsed).toBe(170);
  });

  it("gives up at 450 ms when the view keeps moving", async () => {
    const elapsed = await settledAfter((view) => {
      for (let t = 0; t < 1_000; t += 40) setTimeout(() => view.dispatchEvent(new Event("relocate")), t);
    });
    expect(elapsed).toBe(450);
  });
});

describe("runLayoutTransition", () => {
  afterEach(() => {
    delete (document as { startViewTransition?: unknown }).startViewTransition;
  });

  it("applies the change directly without view transitions", () => {
    const update = vi.fn();
    runLayoutTransition(update);
    expect(update).toHaveBeenCalledTimes(1);
  });

  it("applies the change inside a view transition when the page can animate", async () => {
    const update = vi.fn();
    let transition: Promise<void> | undefined;
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    (document as { startViewTransition?: unknown }).startViewTransition = (cb: () => Promise<void>) => {
      transition = cb();
    };
    runLayoutTransition(update);
    expect(update).toHaveBeenCalledTimes(1);
    await expect(transition).resolves.toBeUndefined();
  });
});
