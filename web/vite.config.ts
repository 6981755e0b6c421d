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
    setupFiles: ["./test/setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
    restoreMocks: true,
  },
});
