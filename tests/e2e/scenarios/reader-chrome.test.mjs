// The reader's chrome in the real window: Share Selection from the wide
// "more" menu and from the narrow sheet (a hint without a selection), the
// voice chat opened from the top bar, Escape closing the share dialog while
// the focus is in the book, the play button in the narrow dock and in the
// sheet's read-aloud cell (the system voice, scripted), and the underlined
// values of the settings sentences. Screenshots: build/e2e/reader-chrome-share.png,
// reader-chrome-dock.png, reader-chrome-sheet-root.png, reader-chrome-sheet.png,
// reader-chrome-settings.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, shows, startApp, testBinary } from "../lib/app.mjs";
import { drag, firstLine, screenshot, setWindowWidth, settled, threeChapters, waitForReader } from "../lib/reader.mjs";
import { shareDialog } from "../lib/share.mjs";

let app;

before(async () => {
  const home = makeHome();
  const book = join(home.root, "three-chapters.epub");
  writeFileSync(book, threeChapters());
  app = await startApp({ program: testBinary, home, args: [book] });
  await waitForReader(app);
  await settled(app);
});

after(() => app?.stop());

/**
 * Drags over the first lines of the page (the focus is then in the book's
 * frame) and waits for the selection menu. A drag that starts on a selection
 * would move its text instead, so an earlier selection is cleared first.
 */
async function selectLines() {
  await app.browser.execute(() =>
    document
      .querySelector("foliate-view")
      .renderer.getContents()
      .forEach(({ doc }) => doc.getSelection().removeAllRanges()),
  );
  const line = await firstLine(app);
  const start = { x: line.x - 7, y: line.y };
  await drag(app, start, { x: start.x + 200, y: start.y + 40 });
  const menu = app.browser.$('[role="menu"].selection-menu');
  await menu.waitForExist({ timeout: 5_000, timeoutMsg: "no selection menu" });
  return menu;
}

const selectedText = () =>
  app.browser.execute(() =>
    document
      .querySelector("foliate-view")
      .renderer.getContents()
      .map(({ doc }) => doc.getSelection().toString())
      .join("")
      .trim(),
  );

const dialogQuote = () => app.browser.execute(() => document.querySelector('[role="dialog"][aria-label="Share quote"]')?.textContent ?? "");

async function closeShareDialog() {
  await shareDialog(app).$('button[aria-label="Close"]').click();
  await shareDialog(app).waitForExist({ reverse: true, timeout: 5_000, timeoutMsg: "the share dialog stays" });
}

/** Waits for the read-aloud play button `selector` finds to carry `label`. */
const playLabel = (selector, label) =>
  app.browser.waitUntil(() => app.browser.execute((selector) => document.querySelector(selector)?.getAttribute("aria-label"), selector).then((now) => now === label), {
    timeout: 10_000,
    timeoutMsg: `${selector} never read "${label}"`,
  });

describe("in a wide window", () => {
  test("Share Selection asks for a selection first, then shares the selected lines", async () => {
    const { browser } = app;
    await browser.$('button[aria-label="More reading options"]').click();
    await browser.$("button=Share Selection").click();
    await shows(browser, "Select a line in the book first, then tap Share");
    assert.equal(await shareDialog(app).isExisting(), false);

    await selectLines();
    const selected = await selectedText();
    await browser.keys("Escape"); // the selection menu goes; the selection stays
    await browser.$('[role="menu"].selection-menu').waitForExist({ reverse: true, timeout: 5_000, timeoutMsg: "Escape in the book left the menu open" });
    await browser.$('button[aria-label="More reading options"]').click();
    await browser.$("button=Share Selection").click();
    await shareDialog(app).waitForExist({ timeout: 5_000, timeoutMsg: "Share Selection opened no dialog" });
    const shown = await dialogQuote();
    assert.ok(shown.includes(selected.slice(0, 40)), `the dialog shows ${JSON.stringify(shown.slice(0, 120))}, not the selection ${JSON.stringify(selected)}`);
    assert.equal(await browser.$('[role="dialog"][aria-label="More reading options"]').isExisting(), false, "the menu stays open");
    await screenshot(app, "reader-chrome-share");
    await closeShareDialog();
  });

  test("Escape closes the share dialog while the focus is in the book", async () => {
    const { browser } = app;
    const menu = await selectLines();
    await menu.$("button=Share").click();
    await shareDialog(app).waitForExist({ timeout: 5_000, timeoutMsg: "Share opened no dialog" });
    // Where the click in the book left it: the keyboard focus in the book's frame.
    const inBook = await browser.execute(() => {
      const { doc } = document.querySelector("foliate-view").renderer.getContents()[0];
      doc.defaultView.focus();
      return doc.hasFocus();
    });
    try {
      assert.equal(inBook, true, "the focus is not in the book");
      await browser.keys("Escape");
      await shareDialog(app).waitForExist({ reverse: true, timeout: 5_000, timeoutMsg: "Escape left the share dialog open" });
    } finally {
      // The next steps start from a closed dialog, whatever happened here.
      if (await shareDialog(app).isExisting()) await closeShareDialog();
    }
  });

  test("Start Voice Chat shows the voice chat in the open side panel", async () => {
    const { browser } = app;
    await browser.$('aside[aria-label="Reader sidebar"]').waitForDisplayed({ timeout: 5_000, timeoutMsg: "the side panel is not shown" });
    assert.equal(await browser.$('section[aria-label="Voice Chat"]').isExisting(), false);
    await browser.$('button[aria-label="More reading options"]').click();
    await browser.$("button=Start Voice Chat").click();
    await browser.$('section[aria-label="Voice Chat"]').waitForDisplayed({ timeout: 5_000, timeoutMsg: "the voice chat is not shown" });
    assert.equal(await browser.$('[role="dialog"][aria-label="More reading options"]').isExisting(), false, "the menu stays open");
  });

  test("the settings sentences underline their values, dotted", async () => {
    const { browser } = app;
    await browser.$('button[aria-label="More reading options"]').click();
    await browser.$("button=Reader Settings").click();
    const value = browser.$("button.settings-value=dark");
    await value.waitForDisplayed({ timeout: 10_000 });
    try {
      const decoration = await browser.execute(() => {
        const style = getComputedStyle(document.querySelector("button.settings-value"));
        return [style.textDecorationLine, style.textDecorationStyle, style.textDecorationThickness];
      });
      assert.deepEqual(decoration, ["underline", "dotted", "2px"]);
      await screenshot(app, "reader-chrome-settings");
    } finally {
      // The settings page may still be sliding in over the button: wait until nothing covers it.
      const back = browser.$("button=Back to Book");
      await back.waitForClickable({ timeout: 10_000, timeoutMsg: "Back to Book stays covered" });
      await back.click();
      await waitForReader(app);
    }
  });
});

describe("in an 800 px window", () => {
  before(async () => {
    await setWindowWidth(app, 800);
    await app.browser.$(".reader-dock").waitForDisplayed({ timeout: 10_000, timeoutMsg: "no dock" });
    await settled(app);
    // The system voice, scripted: each utterance starts at once and runs until cancelled.
    await app.browser.execute(() => {
      window.__e2eSpoken = [];
      class Utterance {
        constructor(text) {
          this.text = text;
        }
      }
      let current = null;
      Object.defineProperty(window, "SpeechSynthesisUtterance", { value: Utterance, configurable: true });
      Object.defineProperty(window, "speechSynthesis", {
        configurable: true,
        value: {
          paused: false,
          getVoices: () => [],
          speak(utterance) {
            current = utterance;
            window.__e2eSpoken.push(utterance.text);
            setTimeout(() => utterance.onstart?.({}), 0);
          },
          cancel() {
            const cancelled = current;
            current = null;
            setTimeout(() => cancelled?.onerror?.({ error: "interrupted" }), 0);
          },
          pause() {},
          resume() {},
        },
      });
      const value = JSON.stringify({ engine: "native" });
      localStorage.setItem("ttsSettings", value);
      window.dispatchEvent(new StorageEvent("storage", { key: "ttsSettings", newValue: value, storageArea: localStorage }));
    });
  });

  test("the dock's play button reads aloud; it sits in the dock, not over the text", async () => {
    const { browser } = app;
    const play = ".reader-dock .reader-read-aloud";
    const placement = await browser.execute((play) => {
      const dock = document.querySelector(".reader-dock").getBoundingClientRect();
      const button = document.querySelector(play).getBoundingClientRect();
      return { inside: button.top >= dock.top && button.bottom <= dock.bottom, floating: document.querySelectorAll(".reader-read-aloud").length };
    }, play);
    assert.deepEqual(placement, { inside: true, floating: 1 }, "one play button, in the dock");
    await browser.$(play).click();
    await playLabel(play, "Pause reading");
    assert.ok((await browser.execute(() => window.__e2eSpoken.length)) >= 1, "nothing spoken");
    await screenshot(app, "reader-chrome-dock");
    await browser.$(play).click();
    await playLabel(play, "Resume reading");
  });

  test("the sheet's read-aloud cell plays, and its controls open the read-aloud view with the stop", async () => {
    const { browser } = app;
    await browser.$('button[aria-label="More reading options"]').click();
    const sheet = browser.$('[role="dialog"][aria-label="Reading options"]');
    await sheet.waitForDisplayed({ timeout: 5_000 });
    await browser.waitUntil(() => browser.execute(() => getComputedStyle(document.querySelector(".reader-dock")).opacity === "0"), {
      timeout: 5_000,
      timeoutMsg: "the dock shows under the sheet",
    });
    const cell = ".mobile-reader-menu__read-aloud .reader-read-aloud";
    await browser.$(cell).click();
    await playLabel(cell, "Pause reading");
    await screenshot(app, "reader-chrome-sheet-root");
    await browser.$('.mobile-reader-menu__read-aloud button[aria-label="TTS controls"]').click();
    await sheet.$("h2=Read Aloud").waitForDisplayed({ timeout: 5_000, timeoutMsg: "no read-aloud view" });
    await sheet.$('[role="radiogroup"][aria-label="Reading speed"]').waitForDisplayed({ timeout: 5_000 });
    await screenshot(app, "reader-chrome-sheet");
    await sheet.$('button[aria-label="Stop reading aloud"]').click();
    await playLabel(".reader-dock .reader-read-aloud", "Read aloud");
    await sheet.$('button[aria-label="Close reading options"]').click();
    await sheet.waitForExist({ reverse: true, timeout: 5_000 });
  });

  test("Share Selection in the sheet closes it and shares the selection", async () => {
    const { browser } = app;
    await selectLines();
    const selected = await selectedText();
    await browser.keys("Escape");
    await browser.$('button[aria-label="More reading options"]').click();
    const sheet = browser.$('[role="dialog"][aria-label="Reading options"]');
    await sheet.$("button*=Share Selection").click();
    await shareDialog(app).waitForExist({ timeout: 5_000, timeoutMsg: "Share Selection opened no dialog" });
    assert.ok((await dialogQuote()).includes(selected.slice(0, 40)), "the dialog does not show the selection");
    assert.equal(await sheet.isExisting(), false, "the sheet stays open");
    // The dock gives way to the dialog.
    assert.equal(await browser.execute(() => document.querySelector(".reader-dock").getAttribute("aria-hidden")), "true");
    await closeShareDialog();
  });
});
