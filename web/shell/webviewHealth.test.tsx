import "fake-indexeddb/auto";
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import * as crashReporter from "./crashReporter";
import { useWebviewHealth } from "./webviewHealth";

const { track } = vi.hoisted(() => ({ track: vi.fn() }));
vi.mock("../account/analytics", () => ({ trackEvent: track }));

afterEach(() => {
  track.mockReset();
});

describe("useWebviewHealth", () => {
  it("reports the stored report and every event, with seconds only when given", async () => {
    const bridge = installFakeBridge({ commands: { take_webview_health_report: () => ({ problem: "stalled", seconds: 12 }) } });
    const hook = renderHook(() => useWebviewHealth());
    await act(async () => {});
    expect(bridge.calls.map((call) => call.cmd)).toContain("take_webview_health_report");
    expect(track).toHaveBeenCalledWith("webview_problem", { problem: "stalled", seconds: 12 });

    act(() => bridge.emit("webview-health", { problem: "crashed" }));
    expect(track).toHaveBeenLastCalledWith("webview_problem", { problem: "crashed" });

    hook.unmount();
    bridge.emit("webview-health", { problem: "stalled" });
    expect(track).toHaveBeenCalledTimes(2);
  });

  it("sends a failing storage to the crash reporter", async () => {
    const reportError = vi.spyOn(crashReporter, "reportError").mockImplementation(() => {});
    vi.spyOn(indexedDB, "open").mockImplementation(() => {
      throw new DOMException("storage is off", "InvalidStateError");
    });
    installFakeBridge({ commands: { take_webview_health_report: () => null } });
    const hook = renderHook(() => useWebviewHealth());
    await act(async () => {});
    expect(reportError).toHaveBeenCalledWith(new Error("IndexedDB open failed: InvalidStateError: storage is off"));
    hook.unmount();
  });

  it("ignores a failing command and sends nothing for a null report", async () => {
    installFakeBridge();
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
