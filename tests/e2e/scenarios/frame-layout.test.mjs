// The navigation follows the window width, and the left side bar's width is
// stored by a drag and not by a click. Screenshots: build/e2e/frame-navigation-899.png,
// frame-navigation-900.png, frame-left-sidebar.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { identifier, readJson, startApp, testBinary, writeJson } from "../lib/app.mjs";
import { holmesCopy, readerShowsHolmes, screenshot } from "../lib/frame.mjs";

let book;
before(() => {
  book = holmesCopy();
});
after(() => book?.remove());

describe("the navigation follows the window width", () => {
  const sized = (width) => (home) =>
    writeJson(join(home.appConfig, ".window-state.json"), {
      main: { width, height: 700, x: 40, y: 30, maximized: false, visible: true, decorated: true, fullscreen: false },
    });
  const shown = (app) =>
    app.browser.execute(() => {
      const visible = (selector) => {
        const element = document.querySelector(selector);
        return Boolean(element) && getComputedStyle(element).display !== "none" && element.getBoundingClientRect().width > 0;
      };
      return { width: window.innerWidth, rail: visible(".navigation-rail"), bottom: visible(".bottom-navigation") };
    });

  for (const [width, rail] of [
    [899, false],
    [900, true],
  ]) {
    test(`at ${width} px the ${rail ? "rail" : "bottom navigation"} shows`, async () => {
      const app = await startApp({ program: testBinary, before: sized(width) });
      try {
        // A fresh home receives the starter book.
        await app.browser.$('.app-shell button[aria-label^="Open "]').waitForExist({ timeout: 20_000 });
        assert.deepEqual(await shown(app), { width, rail, bottom: !rail });
        await screenshot(app, `frame-navigation-${width}`);
      } finally {
        await app.stop();
      }
    });
  }
});

describe("the left side bar", () => {
  test("a drag of its edge stores the width in settings.json; a plain click stores nothing", async () => {
    const app = await startApp({ program: testBinary, args: [book.epub] });
    const settingsFile = join(app.home.data, identifier, "settings.json");
    const storedWidth = async () => {
      const store = await app.invoke("plugin:store|load", { path: "settings.json" });
      const answer = await app.invoke("plugin:store|get", { rid: store.value, key: "sidebarWidth" });
      return answer.value[1] ? answer.value[0] : undefined;
    };
    try {
      await readerShowsHolmes(app);
      const handle = await app.browser.$(".sidebar-resize-handle");
      await handle.waitForExist({ timeout: 10_000 });
      const panelWidth = () => app.browser.execute(() => document.querySelector(".left-sidebar").getBoundingClientRect().width);
      assert.equal(await panelWidth(), 288);

      await handle.click();
      assert.equal(await storedWidth(), undefined);
      assert.equal(existsSync(settingsFile) && "sidebarWidth" in readJson(settingsFile), false);

      await app.browser
        .action("pointer", { parameters: { pointerType: "mouse" } })
        .move({ origin: handle })
        .down({ button: 0 })
        .move({ x: 360, y: 300, origin: "viewport" })
        .move({ x: 410, y: 320, origin: "viewport" })
        .up({ button: 0 })
        .perform();
      await app.browser.waitUntil(() => existsSync(settingsFile) && readJson(settingsFile).sidebarWidth === 410, {
        timeout: 10_000,
        timeoutMsg: "settings.json never held the dragged width",
      });
      assert.equal(await panelWidth(), 410);
      assert.equal(await app.browser.execute(() => document.body.style.cursor), "");
      await screenshot(app, "frame-left-sidebar");
    } finally {
      await app.stop();
    }
  });
});
