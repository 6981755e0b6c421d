// A voice reaction clip in the real window, from the web view's mock
// microphone: recorded over the card, reviewed, and every media track ended
// once the dialog closes.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { screenshot, threeChapters } from "../lib/reader.mjs";
import { canRecordVideo, shareDialog as dialog, shareSelection, videoRecordingMissing, waitForDialogText } from "../lib/share.mjs";

describe("voice clips", () => {
  test("a voice clip from the mock microphone: recorded, reviewed, every track ended on close", async () => {
    const home = makeHome();
    const book = join(home.root, "three-chapters.epub");
    writeFileSync(book, threeChapters());
    home.env.OVREL_MOCK_CAPTURE_DEVICES = "1";
    const app = await startApp({ program: testBinary, home, args: [book], sound: true });
    try {
      await shareSelection(app);
      // Every track the page makes from here on, to check that all of them end.
      await app.browser.execute(() => {
        window.__tracks = [];
        const keep = (stream) => (window.__tracks.push(...stream.getTracks()), stream);
        const getUserMedia = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
        navigator.mediaDevices.getUserMedia = (constraints) => getUserMedia(constraints).then(keep);
        const capture = HTMLCanvasElement.prototype.captureStream;
        HTMLCanvasElement.prototype.captureStream = function (rate) {
          return keep(capture.call(this, rate));
        };
        const destination = AudioContext.prototype.createMediaStreamDestination;
        AudioContext.prototype.createMediaStreamDestination = function () {
          const node = destination.call(this);
          keep(node.stream);
          return node;
        };
      });
      await dialog(app).$("button=Voice").click();
      await waitForDialogText(app, "Mic ready", 10_000, "the microphone did not open");
      await dialog(app).$("button=Start Recording").click();
      // At least 4 s on the dialog's timer (a slow machine may skip a second between two looks).
      await app.browser.waitUntil(
        async () => {
          const timer = await app.browser.execute(() => document.querySelector(".share-dialog__timer")?.textContent ?? "");
          const seconds = /^0:(\d\d) \/ 0:30$/.exec(timer)?.[1];
          return seconds !== undefined && Number(seconds) >= 4;
        },
        { timeout: 20_000, timeoutMsg: "no 4 s of recording" },
      );
      await screenshot(app, "share-voice-recording");
      assert.ok(await canRecordVideo(app), videoRecordingMissing);
      await dialog(app).$("button=Stop Recording").click();
      await dialog(app).$('button[aria-label="Play preview"]').waitForExist({ timeout: 10_000, timeoutMsg: "no review" });
      await dialog(app).$("button=Share").waitForExist({ timeout: 20_000, timeoutMsg: "the clip was never ready to share" });
      await screenshot(app, "share-voice-review");

      await dialog(app).$('button[aria-label="Close"]').click();
      await dialog(app).waitForExist({ reverse: true, timeout: 5_000 });
      await app.browser.waitUntil(
        () => app.browser.execute(() => window.__tracks.length > 0 && window.__tracks.every((track) => track.readyState === "ended")),
        { timeout: 5_000, timeoutMsg: "a track still runs after the dialog closed" },
      );
    } finally {
      await app.stop();
    }
  });

});
