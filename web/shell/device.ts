import { useEffect, useState } from "react";
import { invoke as bridgeInvoke } from "../platform";

/** Below this width the reader scrolls continuously instead of paginating. */
export const SCROLLED_READER_MAX_WIDTH = 900;
export const NARROW_LAYOUT_MAX_WIDTH = 1024;

let appPlatform = "web";

/** "web" until the operating-system plugin has answered, then its platform name. */
export function getAppPlatform(): string {
  return appPlatform;
}

/**
 * Asks the operating-system plugin once for the platform name and writes it to
 * the document element's `data-platform`. Without the plugin the page stays
 * "web" and gets no attribute.
 */
export async function detectAppPlatform(): Promise<string> {
  appPlatform = "web";
  try {
    const name = await bridgeInvoke<unknown>("plugin:os|platform");
    if (typeof name === "string" && name) {
      appPlatform = name;
      document.documentElement.setAttribute("data-platform", name);
    }
  } catch {
    // A plain browser: keep "web".
  }
  return appPlatform;
}

export function isMobilePlatform(): boolean {
  return appPlatform === "ios" || appPlatform === "android";
}

export function isAndroidPlatform(): boolean {
  return appPlatform === "android";
}

/** False on the first render, then whether this is a phone. */
export function useIsMobilePlatform(): boolean {
  const [mobile, setMobile] = useState(false);
  useEffect(() => setMobile(isMobilePlatform()), []);
  return mobile;
}

/** A test of width, not of platform: true while the window is narrower than the breakpoint. */
export function useIsMobile(breakpoint = NARROW_LAYOUT_MAX_WIDTH): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < breakpoint);
  useEffect(() => {
    const update = () => setNarrow(window.innerWidth < breakpoint);
    update();
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, [breakpoint]);
  return narrow;
}

export function useScrolledReader(): boolean {
  return useIsMobile(SCROLLED_READER_MAX_WIDTH);
}

/** A new buffer holding exactly the bytes the view covers. */
export function toExactArrayBuffer(view: ArrayBufferView): ArrayBuffer {
  const copy = new Uint8Array(view.byteLength);
  copy.set(new Uint8Array(view.buffer, view.byteOffset, view.byteLength));
  return copy.buffer;
}
