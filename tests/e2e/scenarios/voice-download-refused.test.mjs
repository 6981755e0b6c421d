// A voice download that cannot happen, told to the user: a build without the
// Korvex voice's published digests (the test build's seam
// OVREL_TEST_UNPUBLISHED_KORVEX_DIGESTS=1) refuses before it asks the model
// host for anything, and a download with no network ends in an error toast.
// Screenshots: build/e2e/voice-download-unpublished.png,
// voice-download-unpublished-tray.png, voice-download-offline.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { downloadDialogButton, oneSentenceBook, openVoiceTray, snapshot } from "../lib/read-aloud-ui.mjs";
import { korvexFiles, throttledKorvexRoutes } from "../lib/voice-models.mjs";
import { openForReadAloud } from "../lib/read-aloud.mjs";
import { waitForReader } from "../lib/reader.mjs";

const UNPUBLISHED = "This build has no published checksums for the Korvex voice, so it cannot be downloaded.";

const dialog = (app) => app.browser.$(".tts-download-dialog");

/** "Read aloud" without the model, then Download in the dialog that opens; the dialog closes on the failure. */
async function downloadFromTheDialog(app) {
  await app.browser.$(".reader-read-aloud").click();
  await dialog(app).waitForDisplayed({ timeout: 10_000 });
  await downloadDialogButton(app, "Download").click();
  await dialog(app).waitForDisplayed({ reverse: true, timeout: 30_000, timeoutMsg: "the failed download left its dialog open" });
}

/** Waits for the error toast whose text starts with `text`, and holds it open under the pointer for the picture. */
async function errorToast(app, text) {
  const { browser } = app;
  const toast = browser.$(`//*[@data-testid="toast-container"]//*[@role="alert"][.//p[starts-with(normalize-space(), "${text}")]]`);
  await toast.waitForDisplayed({ timeout: 20_000, timeoutMsg: `no toast "${text}…"` });
  assert.match(await toast.getAttribute("class"), /toast--error/);
  await toast.moveTo();
  return toast;
}

describe("a build without the Korvex voice's published digests", () => {
  let app;
  let server;
  let close;
  before(async () => {
    ({ app, server, close } = await openForReadAloud({
      book: oneSentenceBook(),
      name: "evening.epub",
      // The model host would publish the files; it must never be asked.
      server: { handle: throttledKorvexRoutes(korvexFiles()) },
      prepare: (home) => (home.env.OVREL_TEST_UNPUBLISHED_KORVEX_DIGESTS = "1"),
    }));
  });
  after(() => close?.());

  const modelRequests = () => server.requests.filter((request) => request.path.startsWith("/korvex"));

  test("Download in the dialog asks the model host nothing and the toast says why", async () => {
    await downloadFromTheDialog(app);
    const toast = await errorToast(app, `Voice download failed: ${UNPUBLISHED}`);
    assert.equal(await toast.$("p").getText(), `Voice download failed: ${UNPUBLISHED}`);
    await snapshot(app, "voice-download-unpublished");
    assert.deepEqual(modelRequests(), []);
    await toast.$('button[aria-label="Dismiss toast"]').click();
    await toast.waitForDisplayed({ reverse: true, timeout: 10_000 });
  });

  test("the voice tray shows the same text", async () => {
    const { browser } = app;
    await openVoiceTray(app);
    // The dialog's failure left its "error" event behind: the tray offers a retry.
    const start = browser.$('//*[contains(@class,"voice-tray")]//button[normalize-space()="Retry" or normalize-space()="Download"]');
    await start.waitForClickable({ timeout: 10_000, timeoutMsg: "the tray offers no download" });
    await start.click();
    const tray = browser.$(".voice-tray");
    const description = browser.$(`.voice-download-description=${UNPUBLISHED}`);
    await description.waitForDisplayed({ timeout: 20_000, timeoutMsg: "the tray does not say why" });
    await tray.$("button=Retry").waitForClickable({ timeout: 10_000 });
    await snapshot(app, "voice-download-unpublished-tray");
    assert.deepEqual(modelRequests(), []);
  });
});

describe("a download with no network", () => {
  let app;
  let home;
  before(async () => {
    // Nothing listens on the test build's one loopback port: the model host,
    // like every other service, is out of reach.
    home = makeHome();
    const file = join(home.root, "evening.epub");
    writeFileSync(file, oneSentenceBook());
    app = await startApp({ program: testBinary, home, args: [file] });
    await waitForReader(app);
  });
  after(() => app?.stop());

  test("closes the dialog and says why in an error toast", async () => {
    await downloadFromTheDialog(app);
    const toast = await errorToast(app, "Voice download failed: ");
    // The back end's message, or the offline text when the page has learnt it is offline.
    assert.match(
      await toast.$("p").getText(),
      /^Voice download failed: (Download failed: .+|downloading a voice needs an internet connection\.)$/,
    );
    await snapshot(app, "voice-download-offline");
  });
});
