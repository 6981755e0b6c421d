// The settings page in the real window: the sentences, the theme preview on
// hover, the preview pane's width threshold, the licences dialog and the
// storage tray with a downloaded voice.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { screenshot } from "../lib/frame.mjs";
import { setWindowWidth } from "../lib/reader.mjs";
import { installKorvex } from "../lib/voice-models.mjs";

describe("the settings page", () => {
  let app;
  let browser;
  // The text as written (getText would give it as styled, upper case for some labels).
  const waitForText = (selector, text, timeout = 10_000) =>
    browser.waitUntil(() => browser.execute((selector, text) => document.querySelector(selector)?.textContent?.includes(text) ?? false, selector, text), {
      timeout,
      timeoutMsg: `${selector} never showed "${text}"`,
    });
  const previewShown = () => browser.$('aside[aria-label="Preview"]').isExisting();
  const home = makeHome();
  const voiceFolder = installKorvex(home);
  const dialogLog = join(home.root, "dialogs.log");

  before(async () => {
    // The test build answers the app's dialogs from this list.
    const answers = join(home.root, "answers.json");
    writeFileSync(answers, JSON.stringify(["Delete"]));
    Object.assign(home.env, { OVREL_TEST_DIALOG_ANSWERS: answers, OVREL_TEST_DIALOG_LOG: dialogLog });
    app = await startApp({ program: testBinary, home });
    browser = app.browser;
    await setWindowWidth(app, 1180);
    await browser.$(".rail-navigation").$("button=Settings").click();
    await waitForText(".settings-column", "Read to me in Nora's voice and highlight each sentence as I listen.");
  });

  after(async () => {
    await app?.stop();
  });

  test("reads the defaults as sentences and, at 1,180 px, previews the light theme while it is hovered", async () => {
    const text = await browser.execute(() => document.querySelector(".settings-column").textContent);
    assert.match(text, /Keep it dark, with Mountains behind my books\./);
    assert.match(text, /A cat keeps me company, and Home shows my reading time\./);
    assert.equal(await previewShown(), true);

    await browser.$("button.settings-value=dark").click();
    const light = browser.$('[role="dialog"]').$("button*=light");
    await light.waitForDisplayed({ timeout: 10_000 });
    await light.moveTo();
    await waitForText(".settings-preview-label", "Previewing light theme");
    assert.equal(await browser.$(".settings-preview-page").getAttribute("data-theme"), "light");
    await screenshot(app, "settings");

    // Leaving the option ends the preview; nothing was chosen.
    await browser.$(".settings-heading").moveTo();
    await browser.waitUntil(() => browser.execute(() => document.querySelector(".settings-preview-label")?.textContent === "Preview"), {
      timeout: 5_000,
      timeoutMsg: "the preview outlived the pointer",
    });
    await browser.keys("Escape");
    await browser.$('[role="dialog"]').waitForExist({ reverse: true, timeout: 5_000 });
    assert.equal(await browser.execute(() => JSON.parse(localStorage.getItem("userSettings") ?? "{}").theme ?? "dark"), "dark");
  });

  test("shows no preview pane at 1,179 px", async () => {
    await setWindowWidth(app, 1179);
    await browser.waitUntil(async () => !(await previewShown()), { timeout: 5_000, timeoutMsg: "the preview pane stayed" });
    await setWindowWidth(app, 1180);
    await browser.waitUntil(previewShown, { timeout: 5_000, timeoutMsg: "the preview pane never came back" });
  });

  test("the about tray opens the licences of what the app is built from", async () => {
    await browser.$("button.settings-link=About").click();
    await browser.$("button=Open-source licenses").click();
    await browser.$(".licenses-dialog").waitForExist({ timeout: 5_000, timeoutMsg: "the licences dialog did not open" });
    // The notices (about 600 kB) load with the dialog and lay out as one block of
    // text: a few seconds on a quiet machine, ten with two other apps on two cores,
    // so the bound is well past that. The rendered text, read in the page:
    // WebDriver's element text walks the whole notice list with its visibility rules
    // and can take seconds a call on a busy machine.
    await browser.waitUntil(
      () => browser.execute(() => (document.querySelector(".licenses-text")?.innerText.length ?? 0) > 1000),
      { timeout: 40_000, timeoutMsg: "no notices" },
    );
    const notices = await browser.execute(() => document.querySelector(".licenses-text")?.textContent ?? "");
    for (const line of [/^sherpa-onnx [\d.]+ \(Apache-2\.0\)$/m, /^ONNX Runtime \(MIT\)$/m, /^react 18[\d.]+ \(MIT\)$/m, /^foliate-js [\d.]+ \(MIT\)$/m]) {
      assert.match(notices, line);
    }
    assert.match(notices, /^Phonetisaurus \(BSD-3-Clause\): /m);
    assert.match(notices, /Apache License\s+Version 2\.0/);
    assert.match(notices, /Copyright \(c\) Microsoft Corporation/);
    assert.match(notices, /Copyright \(c\) Meta Platforms|Copyright \(c\) Facebook/);
    await screenshot(app, "settings-licenses");
    await browser.$(".licenses-header").$("button=Close").click();
    // Closing the dialog brings the about tray back.
    await browser.$("button=Open-source licenses").waitForDisplayed({ timeout: 5_000 });
  });

  test("the storage tray names the downloaded voice and deletes it once confirmed", async () => {
    // Whatever the earlier tests left open (the licences over the about tray) closes layer by layer.
    for (let layer = 0; layer < 3 && (await browser.$('[role="dialog"]').isExisting()); ++layer) {
      await browser.keys("Escape");
      await browser.waitUntil(async () => !(await browser.$('[role="dialog"]').isExisting()), { timeout: 2_000 }).catch(() => {});
    }
    await browser.$('[role="dialog"]').waitForExist({ reverse: true, timeout: 5_000 });
    await browser.$("button.settings-link=Storage").click();
    const sentence = () => browser.execute(() => document.querySelector(".settings-tray-sentence")?.textContent ?? "");
    await browser.waitUntil(async () => (await sentence()) === "Korvex is downloaded on this device.", {
      timeout: 10_000,
      timeoutMsg: "the tray never named the downloaded voice",
    });
    await screenshot(app, "settings-storage");

    await browser.$("button=Delete downloaded voices").click();
    await browser.waitUntil(async () => (await sentence()) === "No voices are downloaded on this device.", {
      timeout: 10_000,
      timeoutMsg: "the tray never said the voices were gone",
    });
    assert.equal(existsSync(voiceFolder), false);
    const asked = readFileSync(dialogLog, "utf8").trim().split("\n").map((line) => JSON.parse(line));
    assert.deepEqual(asked.map((d) => d.buttons), [["Delete", "Cancel"]]);
    assert.equal(await browser.$("button=Delete downloaded voices").isEnabled(), false);
    await screenshot(app, "settings-storage-deleted");
  });
});
