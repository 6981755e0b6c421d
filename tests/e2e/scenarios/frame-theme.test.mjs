// The interface theme reaches the page and the GTK title bar, and survives a restart.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { startApp, testBinary } from "../lib/app.mjs";
import { titleBarVariant } from "../lib/frame.mjs";

describe("the theme", () => {
  const pageIsDark = (app) => app.browser.execute(() => document.documentElement.classList.contains("dark"));
  const waitForTheme = async (app, dark) => {
    await app.browser.waitUntil(async () => (await pageIsDark(app)) === dark, { timeout: 10_000 });
    // The window follows the page's call a moment later.
    for (let i = 0; i < 50 && (titleBarVariant() === "dark") !== dark; ++i) await new Promise((r) => setTimeout(r, 100));
  };
  // What the settings page will do: change the stored record, then the page reads it again.
  const chooseTheme = async (app, theme) => {
    await app.browser.execute((theme) => {
      const record = JSON.parse(localStorage.getItem("userSettings") ?? "{}");
      localStorage.setItem("userSettings", JSON.stringify({ ...record, theme }));
    }, theme);
    await app.browser.refresh();
    await app.ready();
  };
  const storedRecord = (app) => app.browser.execute(() => localStorage.getItem("userSettings"));

  test("is dark on a fresh home; light and then dark each survive a restart, and the title bar follows", async () => {
    let app = await startApp({ program: testBinary });
    const home = app.home;
    try {
      await waitForTheme(app, true);
      assert.equal(titleBarVariant(), "dark");

      await chooseTheme(app, "light");
      await waitForTheme(app, false);
      assert.equal(titleBarVariant(), null);
      await app.stop({ keepHome: true });

      app = await startApp({ program: testBinary, home });
      await waitForTheme(app, false);
      assert.equal(titleBarVariant(), null);

      await chooseTheme(app, "dark");
      await waitForTheme(app, true);
      const written = await storedRecord(app);
      await app.stop({ keepHome: true });

      app = await startApp({ program: testBinary, home });
      await waitForTheme(app, true);
      assert.equal(titleBarVariant(), "dark");
      assert.equal(await storedRecord(app), written);
      assert.equal(JSON.parse(written).theme, "dark");
    } finally {
      await app.stop();
    }
  });
});
