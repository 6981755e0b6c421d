import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { KEPT_LICENSES, NATIVE_LIBRARIES, noticesPlugin } from "./tooling/notices-plugin.ts";
import { settingsPlugin, themeGuardPlugin } from "./tooling/settings-plugin.ts";

const notices = noticesPlugin({
  productName: "Ovrel",
  // The fonts are copied into the bundle by scripts/prepare-fonts.mjs.
  copiedPackages: ["@fontsource-variable/sora", "@fontsource-variable/space-grotesk", "@fontsource/cormorant-garamond"],
  native: NATIVE_LIBRARIES,
  keptLicenses: KEPT_LICENSES,
  nodeModules: new URL("./node_modules", import.meta.url).pathname,
});

export default defineConfig({
  plugins: [react(), tailwindcss(), settingsPlugin(), themeGuardPlugin(), notices],
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    // Each file gets a fresh window in a worker that stays: loading jsdom and
    // the libraries once per worker, not once per file, is most of the run.
    pool: "vmForks",
    // At least two workers: with one, Vitest hands a worker of this pool all
    // files at once and they share one module graph, so one file's module
    // mocks miss modules an earlier file imported. As many as the build's
    // jobs where OVREL_JOBS says (a shared machine), else one per core.
    maxWorkers: Math.max(2, Number(process.env.OVREL_JOBS) || availableParallelism()),
    setupFiles: ["./test/setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
    restoreMocks: true,
  },
});
