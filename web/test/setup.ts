import { webcrypto } from "node:crypto";
import * as webStreams from "node:stream/web";
import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";

// Each file's window is a fresh jsdom context in a reused worker (the vmForks
// pool, see vite.config.ts), which lacks some of the web platform that the
// app's web view has and Node provides: the streams and subtle cryptography.
for (const [name, value] of Object.entries(webStreams)) {
  if (!(name in globalThis)) Object.defineProperty(globalThis, name, { value, writable: true, configurable: true });
}
if (!globalThis.crypto?.subtle) {
  Object.defineProperty(globalThis, "crypto", { value: webcrypto, writable: true, configurable: true });
}

// Animations finish at once in tests, so exits leave the DOM straight away.
import { MotionGlobalConfig } from "framer-motion";
MotionGlobalConfig.skipAnimations = true;

if (typeof window !== "undefined") {
  const { cleanup } = await import("@testing-library/react");
  afterEach(() => {
    cleanup();
    delete window.__OVREL_IPC__;
    document.documentElement.className = "";
    document.documentElement.removeAttribute("style");
    document.documentElement.removeAttribute("data-platform");
  });
}
