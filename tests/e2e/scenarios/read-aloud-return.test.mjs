// "Back to reading" in the real window: while a generated Korvex voice reads
// chapter 1, the reader turns on to chapter 2; the page shows the way back,
// and pressing it returns to the spoken sentence, highlighted again.
// Screenshot: build/e2e/read-aloud-return.png.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { makeEpub } from "../lib/epub.mjs";
import { installKorvexModel } from "../lib/korvex.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";
import { readerState, screenshot, settled, waitForReader } from "../lib/reader.mjs";

const FIRST = "The lamp was lit before the rain began.";

test("scrolling away shows Back to reading, which returns to the spoken sentence", async () => {
  const server = await startLoopbackServer();
  const home = makeHome();
  installKorvexModel(home);
  const file = join(home.root, "return.epub");
  writeFileSync(
    file,
    makeEpub({ title: "Return", chapters: [{ title: "One", body: `<p>${FIRST}</p>` }, { title: "Two", body: "<p>Morning came slowly over the hills.</p>" }] }),
  );
  const app = await startApp({ program: testBinary, home, args: [file], sound: true });
  const selected = () =>
    app.browser.execute(() => document.querySelector("foliate-view").renderer.getContents().map(({ doc }) => doc.getSelection().toString()).join(""));
  try {
    await waitForReader(app);
    await settled(app);
    await app.browser.$('button[aria-label="Read aloud"]').click();
    await app.browser.waitUntil(async () => (await selected()) === FIRST, { timeout: 60_000, interval: 250, timeoutMsg: "no highlight" });
    // The view follows the voice for 2 s after it moved itself, taking back a
    // turn made meanwhile (on a busy machine it may move itself again late, as
    // the layout settles): the reader turns on until the view stays there.
    const back = app.browser.$('button[aria-label="Back to the sentence being read"]');
    let away = false;
    for (let turn = 0; turn < 5 && !away; ++turn) {
      await sleep(2500);
      await app.browser.$('button[aria-label="Next page"]').click();
      away = await app.browser
        .waitUntil(async () => (await readerState(app)).index === 1 && (await back.isDisplayed()), { timeout: 5_000, interval: 200 })
        .catch(() => false);
    }
    assert.ok(away, "the view never stayed on chapter 2 with Back to reading shown");
    await screenshot(app, "read-aloud-return");
    await back.click();
    await app.browser.waitUntil(async () => (await readerState(app)).index === 0 && (await selected()) === FIRST, {
      timeout: 10_000,
      interval: 200,
      timeoutMsg: "not back at the spoken sentence",
    });
    await back.waitForDisplayed({ reverse: true, timeout: 5_000, timeoutMsg: "Back to reading stays" });
  } finally {
    await app.stop();
    await server.close();
  }
});
