import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BACK_BUTTON_EVENT, closeTopOverlay, useBackButtonClose } from "./overlays";
import { detectAppPlatform } from "./device";

type Handler = (event: { event: string; payload: unknown }) => void;

async function onPlatform(name: string) {
  const handlers = new Map<string, Handler>();
  const unlisten = vi.fn();
  window.__OVREL_IPC__ = {
    invoke: async (cmd) => (cmd === "plugin:os|platform" ? name : null),
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => {
        unlisten();
        handlers.delete(event);
      };
    },
  };
  await detectAppPlatform();
  const pressBack = () => act(() => handlers.get(BACK_BUTTON_EVENT)?.({ event: BACK_BUTTON_EVENT, payload: null }));
  return { handlers, unlisten, pressBack };
}

const settle = () => act(async () => {});

afterEach(async () => {
  window.__OVREL_IPC__ = undefined;
  await detectAppPlatform();
});

describe("useBackButtonClose", () => {
  it("on Android closes the newer panel first, then the older, then lets the listener go", async () => {
    const { handlers, unlisten, pressBack } = await onPlatform("android");
    const older = vi.fn();
    const newer = vi.fn();
    const first = renderHook(({ open }) => useBackButtonClose(open, older), { initialProps: { open: true } });
    const second = renderHook(({ open }) => useBackButtonClose(open, newer), { initialProps: { open: true } });
    await settle();
    expect(handlers.has(BACK_BUTTON_EVENT)).toBe(true);

    pressBack();
    expect(newer).toHaveBeenCalledTimes(1);
    expect(older).not.toHaveBeenCalled();
    second.rerender({ open: false });

    pressBack();
    expect(older).toHaveBeenCalledTimes(1);
    first.rerender({ open: false });
    await settle();
    expect(unlisten).toHaveBeenCalledTimes(1);
    expect(closeTopOverlay()).toBe(false);
  });

  it("calls the latest close function", async () => {
    const { pressBack } = await onPlatform("android");
    const stale = vi.fn();
    const fresh = vi.fn();
    const hook = renderHook(({ close }) => useBackButtonClose(true, close), { initialProps: { close: stale } });
    hook.rerender({ close: fresh });
    await settle();
    pressBack();
    expect(fresh).toHaveBeenCalledTimes(1);
    expect(stale).not.toHaveBeenCalled();
    hook.unmount();
    await settle();
  });

  it("retries the registration at the next change after a failure", async () => {
    await onPlatform("android");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const listen = vi.fn().mockRejectedValueOnce(new Error("denied")).mockResolvedValue(() => {});
    window.__OVREL_IPC__!.listen = listen;
    const first = renderHook(() => useBackButtonClose(true, () => {}));
    await settle();
    expect(error).toHaveBeenCalledWith("Could not handle the Android back button", expect.any(Error));
    const second = renderHook(() => useBackButtonClose(true, () => {}));
    await settle();
    expect(listen).toHaveBeenCalledTimes(2);
    first.unmount();
    second.unmount();
    await settle();
  });

  it("does nothing on the desktop", async () => {
    const { handlers } = await onPlatform("linux");
    const close = vi.fn();
    const hook = renderHook(() => useBackButtonClose(true, close));
    await settle();
    expect(handlers.size).toBe(0);
    expect(closeTopOverlay()).toBe(false);
    hook.unmount();
  });
});
