// "Read aloud" without the voice model: the download dialog, its progress,
// stopping it, and reading that starts by itself once the model has arrived.
// The loopback server publishes a generated Korvex model at a steady pace,
// holding it part-way while the first test looks at the running download.
// Screenshots: build/e2e/read-aloud-download-dialog.png, read-aloud-player.png,
// read-aloud-player-narrow.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { backToBook, downloadDialogButton, oneSentenceBook, openVoiceTray, traceEvents, voiceModelStatus, snapshot } from "../lib/read-aloud-ui.mjs";
import { korvexFiles, throttledKorvexRoutes } from "../lib/voice-models.mjs";
import { openForReadAloud } from "../lib/read-aloud.mjs";
import { setWindowWidth } from "../lib/reader.mjs";

describe("the voice-model download dialog", () => {
  // The published weights hold still part-way until the test lets them go on.
  let held = true;
  let app;
  let close;
  before(async () => {
    ({ app, close } = await openForReadAloud({ book: oneSentenceBook(), name: "evening.epub", server: { handle: throttledKorvexRoutes(korvexFiles(), { held: () => held }) } }));
  });
  after(() => close?.());

  const dialog = () => app.browser.$(".tts-download-dialog");
  const progressLine = () => app.browser.execute(() => document.querySelector(".tts-download-size")?.textContent ?? null);
  const percent = () =>
    app.browser.execute(() => Number.parseInt(document.querySelector(".tts-download-progress span.tabular-nums")?.textContent ?? "", 10));

  async function startDownload() {
    await app.browser.$(".reader-read-aloud").click();
    await dialog().waitForDisplayed({ timeout: 10_000 });
    await downloadDialogButton(app, "Download").click();
  }

  test("shows its progress, cannot be closed while it runs, and Stop leaves a retry in the voice tray", async () => {
    const { browser } = app;
    await startDownload();
    await browser.waitUntil(async () => /^\d+\.\d MB \/ 0\.2 MB$/.test((await progressLine()) ?? ""), {
      timeout: 30_000,
      timeoutMsg: "no download progress in the dialog",
    });
    await browser.waitUntil(async () => (await percent()) > 0, { timeout: 30_000, timeoutMsg: "no percentage" });
    assert.ok((await percent()) < 100);
    assert.equal(await dialog().$("button=Stop").isEnabled(), true);
    assert.equal(await dialog().$('button[aria-label="Close"]').isEnabled(), false);
    await browser.keys("Escape");
    assert.equal(await dialog().isDisplayed(), true, "Escape closed a running download's dialog");
    await snapshot(app, "read-aloud-download-dialog");

    await dialog().$("button=Stop").click();
    await dialog().waitForDisplayed({ reverse: true, timeout: 20_000, timeoutMsg: "Stop did not close the dialog" });
    assert.deepEqual(await traceEvents(app, "SESSION_START"), []);

    await openVoiceTray(app);
    await browser.$(".voice-download-description=Download cancelled.").waitForDisplayed({ timeout: 10_000 });
    assert.equal(await browser.$(".voice-tray").$("button=Retry").isEnabled(), true);
    assert.equal(await voiceModelStatus(app), "Cancelled");
    await backToBook(app);
  });

  test("after a full download, reading starts exactly once", async () => {
    const { browser } = app;
    held = false;
    await startDownload();
    await dialog().waitForDisplayed({ reverse: true, timeout: 60_000, timeoutMsg: "the finished download left its dialog open" });
    // No click since the download ended: the page starts the audio by itself.
    await browser.waitUntil(async () => (await traceEvents(app, "AUDIO_START")).length > 0, {
      timeout: 90_000,
      interval: 250,
      timeoutMsg: "reading did not start after the download",
    });
    // Returning to the window checks for a pending start again: nothing more starts.
    await browser.execute(() => {
      window.dispatchEvent(new Event("focus"));
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await browser.waitUntil(async () => (await browser.$(".reader-read-aloud").getAttribute("aria-label")) === "Pause reading", {
      timeout: 10_000,
      timeoutMsg: "the play button does not show reading",
    });
    assert.equal((await traceEvents(app, "SESSION_START")).length, 1);

    // Outside the reader the mini player carries on.
    await browser.$('button[aria-label="More reading options"]').click();
    await browser.$("button=Reader Settings").click();
    const player = browser.$('section[aria-label="Read aloud player"]');
    await player.waitForDisplayed({ timeout: 10_000 });
    assert.match(await browser.execute((el) => el.textContent, await player), /A Quiet Evening/);
    await snapshot(app, "read-aloud-player");
    // Paused, the player stays; in a narrow window it floats above the bottom bar, not over it.
    await player.$('button[aria-label="Pause reading"]').click();
    await player.$('button[aria-label="Resume reading"]').waitForExist({ timeout: 10_000, timeoutMsg: "the player did not pause" });
    await setWindowWidth(app, 800);
    const overlap = await browser.execute(() => {
      const bar = document.querySelector(".bottom-navigation").getBoundingClientRect();
      const floating = document.querySelector(".persistent-player").getBoundingClientRect();
      return { barTop: bar.top, playerBottom: floating.bottom };
    });
    assert.ok(overlap.playerBottom <= overlap.barTop, `the player ends at ${overlap.playerBottom}, the bar starts at ${overlap.barTop}`);
    await snapshot(app, "read-aloud-player-narrow");
    await player.$('button[aria-label="Stop reading aloud"]').click();
    await player.waitForDisplayed({ reverse: true, timeout: 20_000, timeoutMsg: "Stop left the player" });
    assert.equal((await traceEvents(app, "SESSION_START")).length, 1);
  });
});
