// Books named by a launch or a second launch open in the reader.
// Screenshots: build/e2e/frame-launch-argument.png, frame-second-launch.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startApp, testBinary } from "../lib/app.mjs";
import { holmesCopy, readerShowsHolmes, screenshot } from "../lib/frame.mjs";

let book;
before(() => {
  book = holmesCopy();
});
after(() => book?.remove());

describe("books opened from the system", () => {
  test("launching with an EPUB argument on a fresh home opens that book", async () => {
    const app = await startApp({ program: testBinary, args: [book.epub] });
    try {
      await readerShowsHolmes(app);
      await screenshot(app, "frame-launch-argument");
    } finally {
      await app.stop();
    }
  });

  test("a second launch naming an EPUB while the app runs imports it and opens it", async () => {
    const app = await startApp({ program: testBinary });
    try {
      await app.browser.$(".app-shell").waitForExist({ timeout: 10_000 });
      assert.equal(await app.browser.execute(() => document.querySelector(".reader-layer")), null);
      assert.equal((await app.launchAgain([book.epub])).code, 0);
      await readerShowsHolmes(app);
      await screenshot(app, "frame-second-launch");
    } finally {
      await app.stop();
    }
  });
});
