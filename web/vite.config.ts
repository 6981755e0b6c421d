import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { settingsPlugin, themeGuardPlugin } from "./tooling/settings-plugin.ts";

export default defineConfig({
  plugins: [react(), tailwindcss(), settingsPlugin(), themeGuardPlugin()],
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
