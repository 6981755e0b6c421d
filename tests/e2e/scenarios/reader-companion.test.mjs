// The reading companion in the real window: a tap shows what is left of the
// chapter, a drag moves it sideways and remembers where, without opening the
// popover. Screenshot: build/e2e/reader-companion.png.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { pointer, screenshot, settled, threeChapters, waitForReader } from "../lib/reader.mjs";

const companion = (app) =>
  app.browser.execute(() => {
    const button = document.querySelector(".reading-buddy-button");
    if (!button || !button.querySelector("svg")) return null;
    const rect = button.getBoundingClientRect();
    return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2), label: button.getAttribute("aria-label") };
  });
const stored = (app) => app.browser.execute(() => JSON.parse(localStorage.getItem("readingBuddySettingsAtom") ?? "null"));
const popoverLabel = (app) => app.browser.execute(() => document.querySelector(".reading-buddy-popover")?.getAttribute("aria-label") ?? null);

describe("the reading companion", () => {
  test("a tap opens the chapter's progress; a drag moves it and stores the place", async () => {
    const home = makeHome();
    const book = join(home.root, "three-chapters.epub");
    writeFileSync(book, threeChapters());
    const app = await startApp({ program: testBinary, home, args: [book] });
    try {
      await waitForReader(app);
      await settled(app);
      await app.browser.waitUntil(async () => (await companion(app)) !== null, { timeout: 10_000, timeoutMsg: "no companion" });
      const start = await companion(app);
      assert.match(start.label, /^Show chapter progress, \d+% complete$/);

      // A tap through the X server: the driver sends the release only once the
      // page has handled the press, so on a busy machine its tap lasts longer
      // than a tap may (the page times a tap by its events' own times).
      const window = app.geometry();
      execFileSync("xdotool", ["mousemove", String(window.x + start.x), String(window.y + start.y), "click", "1"]);
      await app.browser.waitUntil(async () => (await popoverLabel(app)) !== null, { timeout: 5_000, timeoutMsg: "no popover after a tap" });
      assert.match(await popoverLabel(app), /^Chapter remaining: \d+% left$/);
      await screenshot(app, "reader-companion");
      await app.browser.$('button[aria-label="Close chapter progress"]').click();
      await app.browser.waitUntil(async () => (await popoverLabel(app)) === null, { timeout: 5_000 });

      await pointer(app)
        .move({ x: start.x, y: start.y, origin: "viewport" })
        .down({ button: 0 })
        .move({ x: start.x + 40, y: start.y, origin: "viewport", duration: 100 })
        .move({ x: start.x + 120, y: start.y, origin: "viewport", duration: 100 })
        .up({ button: 0 })
        .perform();
      await app.browser.waitUntil(async () => (await stored(app))?.horizontalPosition !== undefined && (await stored(app)).horizontalPosition !== 10, {
        timeout: 5_000,
        timeoutMsg: "the drag stored no place",
      });
      const place = (await stored(app)).horizontalPosition;
      assert.equal(place, Math.round(place));
      assert.ok(Math.abs(place - 130) <= 1, `stored ${place}`);
      assert.equal(await popoverLabel(app), null, "a drag opened the popover");
    } finally {
      await app.stop();
    }
  });
});
