import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import {
  detectAppPlatform,
  getAppPlatform,
  isAndroidPlatform,
  isMobilePlatform,
  toExactArrayBuffer,
  useIsMobile,
  useIsMobilePlatform,
  useScrolledReader,
} from "./device";
import { installFakeBridge } from "../test/fakeBridge";

function bridgeAnswering(platform: unknown) {
  installFakeBridge({
    commands: {
      "plugin:os|platform": () => {
        if (platform instanceof Error) throw platform;
        return platform;
      },
    },
  });
}

afterEach(async () => {
  window.__OVREL_IPC__ = undefined;
  await detectAppPlatform();
});

describe("the application platform", () => {
  it.each([
    { answer: "linux", platform: "linux", mobile: false, android: false, attribute: "linux" },
    { answer: "android", platform: "android", mobile: true, android: true, attribute: "android" },
    { answer: "ios", platform: "ios", mobile: true, android: false, attribute: "ios" },
    { answer: new Error("plugin missing"), platform: "web", mobile: false, android: false, attribute: null },
  ])("the plugin answering $answer gives $platform", async ({ answer, platform, mobile, android, attribute }) => {
    bridgeAnswering(answer);
    await expect(detectAppPlatform()).resolves.toBe(platform);
    expect(getAppPlatform()).toBe(platform);
    expect(isMobilePlatform()).toBe(mobile);
    expect(isAndroidPlatform()).toBe(android);
    expect(document.documentElement.getAttribute("data-platform")).toBe(attribute);
  });

  it("stays web without the bridge (a plain browser)", async () => {
    await expect(detectAppPlatform()).resolves.toBe("web");
    expect(isMobilePlatform()).toBe(false);
  });

  it("useIsMobilePlatform is false on the first render, then the platform's answer", async () => {
    bridgeAnswering("android");
    await detectAppPlatform();
    const seen: boolean[] = [];
    renderHook(() => seen.push(useIsMobilePlatform()));
    expect(seen[0]).toBe(false);
    expect(seen[seen.length - 1]).toBe(true);
  });
});

describe("width checks", () => {
  const setWidth = (width: number) => {
    Object.defineProperty(window, "innerWidth", { value: width, configurable: true });
    act(() => void window.dispatchEvent(new Event("resize")));
  };

  it.each([
    { width: 1024, mobile: false, scrolled: false },
    { width: 1023, mobile: true, scrolled: false },
    { width: 900, mobile: true, scrolled: false },
    { width: 899, mobile: true, scrolled: true },
  ])("at $width pixels: narrow $mobile, scrolled reader $scrolled", ({ width, mobile, scrolled }) => {
    setWidth(1280);
    const { result } = renderHook(() => ({ mobile: useIsMobile(), scrolled: useScrolledReader() }));
    expect(result.current).toEqual({ mobile: false, scrolled: false });
    setWidth(width);
    expect(result.current).toEqual({ mobile, scrolled });
  });
});

describe("toExactArrayBuffer", () => {
  it("copies only the bytes the view covers", () => {
    const whole = new Uint8Array([1, 2, 3, 4, 5, 6]);
    const view = whole.subarray(2, 5);
    const buffer = toExactArrayBuffer(view);
    expect(buffer.byteLength).toBe(3);
    expect([...new Uint8Array(buffer)]).toEqual([3, 4, 5]);
    whole[2] = 99;
    expect(new Uint8Array(buffer)[0]).toBe(3);
  });

  it("handles other views and empty ones", () => {
    const data = new DataView(new Uint16Array([0x0102, 0x0304]).buffer, 2, 2);
    expect(toExactArrayBuffer(data).byteLength).toBe(2);
    expect(toExactArrayBuffer(new Uint8Array(0)).byteLength).toBe(0);
  });
});
