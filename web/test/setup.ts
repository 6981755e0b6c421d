import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";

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
