// A fixed-layout (pre-paginated) book of our own making, read right to left,
// in the real window: it opens on its first page, shows facing pages as
// spreads, turns by key, button and (in a narrow window) tap zone in both
// directions, and reopens where it was left. Screenshots:
// build/e2e/reader-fixed-layout.png (the opening page),
// build/e2e/reader-fixed-layout-spread.png (a spread).
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { fixedLayoutEpub } from "../lib/epub.mjs";
import { clickAt, readerState, savedLocations, screenshot, setWindowWidth, settled, waitForReader } from "../lib/reader.mjs";

/** The section index of the place and the lines of the pages shown, in reading order. */
const shown = (app) =>
  app.browser.execute(() => {
    const view = document.querySelector("foliate-view");
    const pages = view.renderer
      .getContents()
      .filter(({ doc }) => doc.defaultView?.frameElement?.getBoundingClientRect().width > 0)
      .map(({ doc, index }) => [index, doc.querySelector("p")?.textContent ?? ""]);
    return { index: view.lastLocation?.section?.current ?? null, cfi: view.lastLocation?.cfi ?? null, pages, fixed: view.isFixedLayout };
  });

async function turnedTo(app, index, how) {
  await app.browser.waitUntil(async () => (await shown(app)).index === index, {
    timeout: 10_000,
    timeoutMsg: `${how} did not turn to section ${index}: ${JSON.stringify(await shown(app))}`,
  });
  return shown(app);
}

describe("a fixed-layout book", () => {
  test("opens, turns both ways as spreads and reopens at its place", async () => {
    const home = makeHome();
    const book = join(home.root, "picture-book.epub");
    writeFileSync(book, fixedLayoutEpub());
    const app = await startApp({ program: testBinary, home, args: [book] });
    try {
      const opened = await waitForReader(app, "fixed-layout book");
      assert.equal(opened.failure, null);
      let state = await shown(app);
      assert.equal(state.fixed, true);
      // Right to left, the first page stands alone.
      assert.deepEqual(state.pages, [[0, "Page 1 of the picture book."]]);
      await screenshot(app, "reader-fixed-layout");

      // Forward by key, then by button: facing pages two at a time.
      await app.browser.keys("ArrowRight");
      state = await turnedTo(app, 1, "ArrowRight");
      assert.deepEqual(state.pages, [
        [1, "Page 2 of the picture book."],
        [2, "Page 3 of the picture book."],
      ]);
      await settled(app);
      await app.browser.$('button[aria-label="Next page"]').click();
      state = await turnedTo(app, 3, "the next-page button");
      assert.deepEqual(state.pages.map(([index]) => index), [3, 4]);
      await screenshot(app, "reader-fixed-layout-spread");

      // And back.
      await settled(app);
      await app.browser.keys("ArrowLeft");
      state = await turnedTo(app, 1, "ArrowLeft");
      await settled(app);
      await app.browser.$('button[aria-label="Previous page"]').click();
      await turnedTo(app, 0, "the previous-page button");
      await app.browser.keys("ArrowRight");
      const read = await turnedTo(app, 1, "ArrowRight");

      // The place is saved, and the book reopens there.
      await app.browser.waitUntil(() => Object.values(savedLocations(home)).includes(read.cfi), {
        timeout: 10_000,
        timeoutMsg: `the position ${read.cfi} was not saved: ${JSON.stringify(savedLocations(home))}`,
      });
      await app.browser.$('button[aria-label="Back to library"]').click();
      const card = await app.browser.$('button[aria-label^="Resume Picture Book"], button[aria-label^="Open Picture Book"]');
      await card.waitForExist({ timeout: 10_000 });
      await card.click();
      assert.equal((await waitForReader(app, "reopened book")).cfi, read.cfi);
      assert.equal((await shown(app)).index, 1);

      // A narrow window: the right third of a scaled page turns forward.
      await setWindowWidth(app, 1000);
      await settled(app, 1_200);
      await clickAt(app, 900, 350);
      await turnedTo(app, 3, "a tap in the right third");
      assert.equal((await readerState(app)).failure, null);
    } finally {
      await app.stop();
    }
  });
});
