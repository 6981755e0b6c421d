// Books named by a launch or a second launch open in the reader.
// Screenshots: build/e2e/frame-launch-argument.png, frame-second-launch.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { identifier, startApp, testBinary } from "../lib/app.mjs";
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
      // The book is the bundled starter EPUB: once the starter decision is made, it is stored once.
      await app.browser.waitUntil(() => app.browser.execute(() => localStorage.getItem("ovrel.starter-book.checked") === "1"), {
        timeout: 10_000,
        timeoutMsg: "the starter-book decision was never made",
      });
      const books = readdirSync(join(app.home.data, identifier, "books")).filter((name) => name.endsWith(".epub"));
      assert.equal(books.length, 1, `books stored: ${books.join(", ")}`);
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
