import "fake-indexeddb/auto";
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import * as crashReporter from "./crashReporter";
import { useWebviewHealth } from "./webviewHealth";

type Handler = (event: { event: string; payload: unknown }) => void;

const { track } = vi.hoisted(() => ({ track: vi.fn() }));
vi.mock("../account/analytics", () => ({ trackEvent: track }));

afterEach(() => {
  track.mockReset();
});

describe("useWebviewHealth", () => {
  it("reports the stored report and every event, with seconds only when given", async () => {
    const handlers = new Map<string, Handler>();
    const unlisten = vi.fn();
    const invoke = vi.fn(async (cmd: string) => (cmd === "take_webview_health_report" ? { problem: "stalled", seconds: 12 } : null));
    window.__OVREL_IPC__ = {
      invoke,
      listen: async (event, handler) => {
        handlers.set(event, handler);
        return unlisten;
      },
    };
    const hook = renderHook(() => useWebviewHealth());
    await act(async () => {});
    expect(invoke).toHaveBeenCalledWith("take_webview_health_report", {}, undefined);
    expect(track).toHaveBeenCalledWith("webview_problem", { problem: "stalled", seconds: 12 });

    act(() => handlers.get("webview-health")?.({ event: "webview-health", payload: { problem: "crashed" } }));
    expect(track).toHaveBeenLastCalledWith("webview_problem", { problem: "crashed" });

    hook.unmount();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("sends a failing storage to the crash reporter", async () => {
    const reportError = vi.spyOn(crashReporter, "reportError").mockImplementation(() => {});
    vi.spyOn(indexedDB, "open").mockImplementation(() => {
      throw new DOMException("storage is off", "InvalidStateError");
    });
    window.__OVREL_IPC__ = { invoke: async () => null, listen: async () => () => {} };
    const hook = renderHook(() => useWebviewHealth());
    await act(async () => {});
    expect(reportError).toHaveBeenCalledWith(new Error("IndexedDB open failed: InvalidStateError: storage is off"));
    hook.unmount();
  });

  it("ignores a failing command and sends nothing for a null report", async () => {
    window.__OVREL_IPC__ = {
      invoke: async (cmd) => {
        if (cmd === "take_webview_health_report") throw "Command take_webview_health_report not found";
        return null;
      },
      listen: async () => () => {},
    };
    const hook = renderHook(() => useWebviewHealth());
    await act(async () => {});
    expect(track).not.toHaveBeenCalled();
    hook.unmount();
  });

  it("unsubscribes a subscription that completes after unmount", async () => {
    let complete!: (unlisten: () => void) => void;
    const unlisten = vi.fn();
    window.__OVREL_IPC__ = {
      invoke: async () => null,
      listen: () => new Promise((resolve) => (complete = resolve)),
    };
    const hook = renderHook(() => useWebviewHealth());
    hook.unmount();
    await act(async () => complete(unlisten));
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
