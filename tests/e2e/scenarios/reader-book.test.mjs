// A generated three-chapter book in the real window: page turns by click, key
// and button in wide and narrow windows, the contents and typography panels,
// the reading position across closing, reopening and a restart, and the
// scrolled flow of a narrow window. Screenshots: build/e2e/reader-book.png,
// build/e2e/reader-narrow.png.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import {
  changedFrom,
  clickAt,
  pointer,
  readerState,
  savedLocations,
  screenshot,
  setWindowWidth,
  settled,
  threeChapters,
  waitForReader,
} from "../lib/reader.mjs";

describe("reading a book", () => {
  test("a generated book: page turns, panels, typography and the saved position", async () => {
    const home = makeHome();
    const book = join(home.root, "three-chapters.epub");
    writeFileSync(book, threeChapters());
    let app = await startApp({ program: testBinary, home, args: [book] });
    try {
      let state = await waitForReader(app);
      assert.match(state.text, /Chapter One/);
      await screenshot(app, "reader-book");

      // Wide window: buttons and keys turn pages, a click on the page does not.
      const { width, height } = await app.browser.execute(() => ({ width: window.innerWidth, height: window.innerHeight }));
      assert.ok(width >= 1024);
      state = await settled(app);
      await clickAt(app, Math.round(width * 0.8), Math.round(height / 2));
      await sleep(800);
      assert.equal((await readerState(app)).cfi, state.cfi, "a click on the page turns no page in a wide window");
      await app.browser.$('button[aria-label="Next page"]').click();
      state = await changedFrom(app, state);
      const afterButton = await settled(app);
      await app.browser.keys("ArrowRight");
      state = await changedFrom(app, afterButton);
      assert.notEqual(state.cfi, afterButton.cfi, "ArrowRight turns the page");

      // ArrowRight held for 2 s (repeated presses) never moves backwards.
      await app.browser.execute(() => {
        window.__positions = [];
        document.querySelector("foliate-view").addEventListener("relocate", (event) => {
          window.__positions.push([event.detail.section?.current ?? 0, event.detail.fraction ?? 0]);
        });
      });
      // A held key repeats about every 30 ms; each repeat is a press the reader sees.
      for (const until = Date.now() + 2_000; Date.now() < until; ) await app.browser.keys("ArrowRight");
      await settled(app);
      const positions = await app.browser.execute(() => window.__positions);
      assert.ok(positions.length > 1, "held ArrowRight moved the book");
      for (let i = 1; i < positions.length; ++i) {
        const [section, fraction] = positions[i];
        const [lastSection, lastFraction] = positions[i - 1];
        assert.ok(section > lastSection || (section === lastSection && fraction >= lastFraction), `moved backwards at step ${i}: ${JSON.stringify(positions)}`);
      }

      // The contents panel jumps to a chapter and closes.
      await app.browser.$('button[aria-label="Contents"]').click();
      const toc = await app.browser.$('nav[aria-label="Table of contents"]');
      await toc.waitForDisplayed({ timeout: 5_000 });
      await toc.$("button=Three").click();
      await app.browser.waitUntil(async () => (await readerState(app)).index === 2, { timeout: 10_000, timeoutMsg: "the contents did not jump" });
      await app.browser.waitUntil(async () => !(await toc.isExisting()), { timeout: 5_000, timeoutMsg: "the contents stayed open" });

      // Typography: the line-height stepper stops at 2.5; a font-size change reaches the section's document.
      await app.browser.$('button[aria-label="Appearance"]').click();
      const more = await app.browser.$('button[aria-label="Increase line height"]');
      await more.waitForDisplayed({ timeout: 5_000 });
      for (let i = 0; i < 15; ++i) await more.click();
      assert.equal(await app.browser.$('[data-testid="line-height-value"]').getText(), "2.5");
      await app.browser.$('button[aria-label="Increase text size"]').click();
      await app.browser.waitUntil(
        () =>
          app.browser.execute(() => {
            const doc = document.querySelector("foliate-view").renderer.getContents()[0].doc;
            return doc.defaultView.getComputedStyle(doc.body).fontSize === "19px";
          }),
        { timeout: 5_000, timeoutMsg: "the font size did not reach the section's document" },
      );
      await app.browser.keys("Escape");

      // Closing and reopening lands on the same position; so does a restart.
      const read = await settled(app);
      await app.browser.waitUntil(() => Object.values(savedLocations(home)).includes(read.cfi), {
        timeout: 10_000,
        timeoutMsg: "the position was not saved",
      });
      await app.browser.$('button[aria-label="Back to library"]').click();
      const card = await app.browser.$('button[aria-label^="Resume Three Chapters"], button[aria-label^="Open Three Chapters"]');
      await card.waitForExist({ timeout: 10_000 });
      await card.click();
      assert.equal((await waitForReader(app, "reopened book")).cfi, read.cfi);

      await app.stop({ keepHome: true });
      app = await startApp({ program: testBinary, home });
      const again = await app.browser.$('button[aria-label^="Resume Three Chapters"], button[aria-label^="Open Three Chapters"]');
      await again.waitForExist({ timeout: 20_000 });
      await again.click();
      const restored = await waitForReader(app, "book after a restart");
      assert.equal(restored.cfi, read.cfi);

      // Narrow window: the right third turns the page, a drag-select does not, and no buttons.
      await setWindowWidth(app, 1000);
      state = await settled(app, 1_200);
      assert.equal(state.flow, "paginated");
      assert.equal(await app.browser.$('button[aria-label="Next page"]').isExisting(), false);
      await clickAt(app, 900, 350);
      const turned = await changedFrom(app, state);
      assert.notEqual(turned.cfi, state.cfi, "a click in the right third turns the page");
      const beforeDrag = await settled(app);
      await pointer(app)
        .move({ x: 400, y: 300, origin: "viewport" })
        .down({ button: 0 })
        .move({ x: 900, y: 320, duration: 300, origin: "viewport" })
        .up({ button: 0 })
        .perform();
      await sleep(800);
      assert.equal((await readerState(app)).cfi, beforeDrag.cfi, "a drag-select turns no page");

      // 800 px: scrolled flow at the same position.
      await app.browser.execute(() => document.querySelector("foliate-view").renderer.getContents()[0].doc.getSelection().removeAllRanges());
      const wide = await settled(app, 1_200);
      await setWindowWidth(app, 800);
      await app.browser.waitUntil(async () => (await readerState(app)).flow === "scrolled", { timeout: 10_000, timeoutMsg: "no scrolled flow" });
      const scrolled = await settled(app, 1_500);
      assert.equal(scrolled.index, wide.index);
      assert.ok(Math.abs(scrolled.fraction - wide.fraction) < 0.08, `scrolled to ${scrolled.fraction}, was at ${wide.fraction}`);
      await screenshot(app, "reader-narrow");
    } finally {
      await app.stop();
    }
  });

});
