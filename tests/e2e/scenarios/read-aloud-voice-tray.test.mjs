// The voice tray and the download dialog when things go wrong: a server
// error (told in a toast), a retry that succeeds, voice samples (and the
// model gone from under them), and a download that fails before it reports anything.
// Screenshot: build/e2e/read-aloud-voice-tray.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { backToBook, downloadDialogButton, oneSentenceBook, openVoiceTray, voiceModelStatus, snapshot } from "../lib/read-aloud-ui.mjs";
import { korvexFiles, korvexFolder, modelsRoot, throttledKorvexRoutes } from "../lib/voice-models.mjs";
import { openForReadAloud } from "../lib/read-aloud.mjs";

describe("voice tray failures and samples", () => {
  let failing = true;
  let app;
  let home;
  let close;
  before(async () => {
    ({ app, home, close } = await openForReadAloud({
      book: oneSentenceBook(),
      name: "evening.epub",
      server: { handle: throttledKorvexRoutes(korvexFiles(), { chunkBytes: 16_384, pauseMs: 20, failing: () => failing }) },
    }));
  });
  after(() => close?.());

  const dialog = () => app.browser.$(".tts-download-dialog");
  const tray = () => app.browser.$(".voice-tray");

  test("a server error closes the dialog, the tray says the download failed, and Retry succeeds", async () => {
    const { browser } = app;
    await browser.$(".reader-read-aloud").click();
    await dialog().waitForDisplayed({ timeout: 10_000 });
    await downloadDialogButton(app, "Download").click();
    await dialog().waitForDisplayed({ reverse: true, timeout: 30_000, timeoutMsg: "the failed download left its dialog open" });
    // The failure is told in a toast, which is put away so that later checks read their own.
    const toast = browser.$('[data-testid="toast-container"] [role="alert"]');
    await toast.waitForDisplayed({ timeout: 20_000, timeoutMsg: "no toast for the failed download" });
    assert.match(await toast.getText(), /^Voice download failed: /);
    await toast.$('button[aria-label="Dismiss toast"]').click();
    await toast.waitForDisplayed({ reverse: true, timeout: 10_000 });

    await openVoiceTray(app);
    await browser.waitUntil(async () => (await voiceModelStatus(app)) === "Download failed", { timeout: 10_000, timeoutMsg: "no failure in the tray" });
    failing = false;
    await tray().$("button=Retry").click();
    await browser.waitUntil(async () => (await voiceModelStatus(app)) === "Ready, works offline", {
      timeout: 60_000,
      timeoutMsg: "the retried download did not finish",
    });
    assert.equal(readdirSync(join(modelsRoot(home), korvexFolder)).length, korvexFiles().size);
  });

  test("a sample plays the rendered WAV; without the model files the toast says to download it", async () => {
    const { browser } = app;
    await browser.execute(() => import("/assets/read-aloud-probe.js").then((probe) => (window.__e2eCalls = probe.recordCommands(["render_tts_preview"]))));
    await tray().$('button[aria-label="Play a sample of Owen"]').click();
    await tray().$('button[aria-label="Stop Owen"]').waitForDisplayed({ timeout: 90_000, timeoutMsg: "the sample never played" });
    const calls = await browser.execute(() => window.__e2eCalls.map((call) => call.args));
    assert.deepEqual(calls, [{ text: "The library was quiet except for the turning of a single page.", sid: 1, modelId: "korvex_en_35m" }]);
    const played = await browser.execute(() => window.__e2ePlayed);
    assert.equal(played.length, 1);
    assert.match(played[0], /^data:audio\/wav;base64,UklGR/);
    await snapshot(app, "read-aloud-voice-tray");
    await tray().$('button[aria-label="Stop Owen"]').click();
    await tray().$('button[aria-label="Play a sample of Owen"]').waitForDisplayed({ timeout: 10_000 });

    const folder = join(modelsRoot(home), korvexFolder);
    for (const name of readdirSync(folder)) rmSync(join(folder, name));
    await tray().$('button[aria-label="Play a sample of Nora"]').click();
    const toast = browser.$('[data-testid="toast-container"] [role="alert"]');
    await toast.waitForDisplayed({ timeout: 20_000 });
    assert.equal(await toast.getText(), "Download the selected voice model before previewing voices");
    // The toast sits over the way back to the book.
    await toast.$('button[aria-label="Dismiss toast"]').click();
    await toast.waitForDisplayed({ reverse: true, timeout: 10_000 });
    await backToBook(app);
  });

  test("a download that fails before any progress leaves a dialog that shows why and closes", async () => {
    const { browser } = app;
    // The models folder cannot be made: a file stands where it belongs.
    rmSync(modelsRoot(home), { recursive: true, force: true });
    writeFileSync(modelsRoot(home), "not a folder");
    await browser.$(".reader-read-aloud").click();
    await dialog().waitForDisplayed({ timeout: 10_000 });
    await downloadDialogButton(app, "Download").click();
    const reason = dialog().$('[role="alert"]');
    await reason.waitForDisplayed({ timeout: 20_000, timeoutMsg: "the failure is not shown" });
    assert.notEqual(await reason.getText(), "");
    assert.equal(await dialog().$("button=Retry").isEnabled(), true);
    await dialog().$('button[aria-label="Close"]').click();
    await dialog().waitForDisplayed({ reverse: true, timeout: 10_000, timeoutMsg: "the dialog cannot be closed" });
  });
});
