// Reaction clips with a picture in the real window: a voice clip and a camera
// clip of about 3 s from the web view's mock microphone and camera, started
// by a click, reviewed in the dialog's own player, saved through the save
// dialog (answered by the test seam) and decoded by GStreamer.
//
// The clips are fragmented MP4s whose header lacks the total duration
// (WebKitGTK 2.50 over GStreamer 1.22 muxes with mp4mux); the interface
// writes it in, so the previews play past the first fragment. Held as known
// gaps (todo): the recorder's stop flushes what is not yet muxed (up to the
// last second, on a busy machine nearly all but the first fragment, so the
// camera preview may then end at half a second), and the web view's blob
// source now and then fails to load the voice review.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, repoRoot, startApp, testBinary } from "../lib/app.mjs";
import { screenshot, threeChapters } from "../lib/reader.mjs";
import {
  canRecordVideo,
  decodeClip,
  recorderSpans,
  shareDialog as dialog,
  shareSelection,
  videoRecordingMissing,
  waitForDialogText,
  watchRecorders,
} from "../lib/share.mjs";

const MP4MUX_GAP = "WebKitGTK's recorder over GStreamer 1.22's mp4mux flushes the clip's last second at the stop";
const BLOB_LOAD_GAP =
  "WebKitGTK's blob media source now and then fails to load the voice review's clip (qtdemux: atom has bogus size; then: could not determine type), though the same blob's bytes are a whole MP4";

/** Starts a recording with a click and stops it with a click once its recorder has run `ms`; the recorder's index. */
async function recordFor(app, ms, name) {
  const index = (await recorderSpans(app)).length;
  await dialog(app).$("button=Start Recording").click();
  await app.browser.waitUntil(
    () =>
      app.browser.execute(
        (at, wanted) => window.__recorderSpans[at] !== undefined && performance.now() - window.__recorderSpans[at].start >= wanted,
        index,
        ms,
      ),
    { timeout: 20_000, timeoutMsg: "the recorder never ran long enough" },
  );
  await screenshot(app, `share-clip-${name}-recording`);
  await dialog(app).$("button=Stop Recording").click();
  return index;
}

/** Clicks Save and waits until the clip is written where the save dialog pointed; keeps a copy under build/e2e/. */
async function save(app, file, name) {
  const button = dialog(app).$("button=Save");
  await button.waitForEnabled({ timeout: 20_000, timeoutMsg: "the clip was never ready to save" });
  await button.click();
  // Save stays disabled while the file is written; the file exists only once the dialog answered.
  await app.browser.waitUntil(async () => existsSync(file) && (await button.isEnabled()), {
    timeout: 20_000,
    timeoutMsg: `Save wrote nothing to ${file}`,
  });
  assert.ok(statSync(file).size > 0, `${file} is empty`);
  copyFileSync(file, join(repoRoot, `build/e2e/share-clip-${name}.mp4`));
}

/**
 * Waits until the dialog's player (`selector`) has played past 1 s with no
 * error and knows the clip's length: a player that ends with the clip's first
 * fragment (half a second) never gets there.
 */
async function previewPlays(app, selector, what) {
  const state = () =>
    app.browser.execute((selector) => {
      const player = document.querySelector(selector);
      return player && { time: player.currentTime, duration: player.duration, paused: player.paused, ended: player.ended, fault: player.error ? `${player.error.code} ${player.error.message}` : null };
    }, selector);
  await app.browser
    .waitUntil(
      async () => {
        const now = await state();
        return now !== null && now.fault === null && now.time > 1 && Number.isFinite(now.duration);
      },
      { timeout: 10_000 },
    )
    .catch(async () => assert.fail(`the ${what} preview does not play past its first second: ${JSON.stringify(await state())}`));
}

/** The saved clip's picture decodes at `width` × `height`; its sound and its length (within 1 s of the recorder's span) are held as todo. */
async function checkSaved(t, file, [width, height], span, what) {
  const clip = decodeClip(file);
  const recorded = span.stop - span.start;
  t.diagnostic(`${what}: recorder ran ${Math.round(recorded)} ms; decoded ${JSON.stringify(clip)}`);
  assert.ok(clip.video && clip.video.frames > 0, `${what}: no picture decoded`);
  assert.deepEqual([clip.video.width, clip.video.height], [width, height], `${what}: picture size`);
  await t.test(`the ${what}'s sound decodes and it lasts as long as recorded`, { todo: MP4MUX_GAP }, () => {
    assert.ok(clip.audio && clip.audio.buffers > 0, "no sound decoded");
    const lasts = Math.max(clip.video.end, clip.audio.end) * 1000;
    assert.ok(Math.abs(lasts - recorded) <= 1_000, `lasts ${Math.round(lasts)} ms of ${Math.round(recorded)} ms recorded`);
  });
}

describe("reaction clips with a picture", () => {
  test("a voice clip and a camera clip of about 3 s, started by a click, are saved with a picture that decodes", async (t) => {
    const home = makeHome();
    const book = join(home.root, "three-chapters.epub");
    writeFileSync(book, threeChapters());
    const voiceFile = join(home.root, "voice-clip.mp4");
    const cameraFile = join(home.root, "camera-clip.mp4");
    const answers = join(home.root, "answers.json");
    const log = join(home.root, "dialogs.log");
    writeFileSync(answers, JSON.stringify([voiceFile, cameraFile]));
    Object.assign(home.env, { OVREL_MOCK_CAPTURE_DEVICES: "1", OVREL_TEST_DIALOG_ANSWERS: answers, OVREL_TEST_DIALOG_LOG: log });
    const app = await startApp({ program: testBinary, home, args: [book], sound: true });
    try {
      assert.ok(await canRecordVideo(app), videoRecordingMissing);
      await shareSelection(app);
      await watchRecorders(app);

      // Voice: the card and the voice dock, with the mock microphone's sound.
      await dialog(app).$("button=Voice").click();
      await waitForDialogText(app, "Mic ready", 10_000, "the microphone did not open");
      const voice = await recordFor(app, 3_300, "voice");
      await dialog(app).$('button[aria-label="Play preview"]').waitForExist({ timeout: 15_000, timeoutMsg: "no review of the voice clip" });
      // The trimmed clip is recorded again in real time; Save waits for it.
      await dialog(app).$("button=Save").waitForEnabled({ timeout: 20_000, timeoutMsg: "the voice clip was never ready" });
      await t.test("the voice preview plays", { todo: BLOB_LOAD_GAP }, async () => {
        await dialog(app).$('button[aria-label="Play preview"]').click();
        await previewPlays(app, '[aria-label="Share quote"] audio', "voice");
      });
      await screenshot(app, "share-clip-voice-review");
      await save(app, voiceFile, "voice");
      // Saved: the trimmed clip, recorded again from the kept sound (the last recorder), else the raw one.
      await checkSaved(t, voiceFile, [1080, 1350], (await recorderSpans(app)).at(-1), "voice clip");
      t.diagnostic(`voice: the raw recording's recorder ran ${JSON.stringify((await recorderSpans(app))[voice])}`);

      // Camera: the card over the mock camera's picture, with the microphone.
      await dialog(app).$("button=Camera").click();
      await app.browser.waitUntil(
        () => app.browser.execute(() => document.querySelector(".share-dialog__live")?.textContent === "Live"),
        { timeout: 10_000, timeoutMsg: "the camera did not open" },
      );
      const camera = await recordFor(app, 3_300, "camera");
      const playClip = dialog(app).$('button[aria-label="Play recorded clip"]');
      await playClip.waitForExist({ timeout: 15_000, timeoutMsg: "no review of the camera clip" });
      await playClip.click();
      // The review shows the recording, not the camera the live view showed.
      const reviewed = await app.browser.waitUntil(
        () =>
          app.browser.execute(() => {
            const player = document.querySelector('[aria-label="Share quote"] video');
            return player?.srcObject === null && player.src.startsWith("blob:") && player.videoWidth > 0 && [player.videoWidth, player.videoHeight];
          }),
        { timeout: 10_000, timeoutMsg: "the camera review shows no picture" },
      );
      assert.deepEqual(reviewed, [1080, 1920]);
      // On a busy machine the stop's flush can leave little more than the first fragment to play.
      await t.test("the camera preview plays", { todo: MP4MUX_GAP }, async () => {
        await previewPlays(app, '[aria-label="Share quote"] video', "camera");
      });
      await screenshot(app, "share-clip-camera-review");
      await save(app, cameraFile, "camera");
      const spans = await recorderSpans(app);
      assert.equal(spans.length, camera + 1, "the camera clip is recorded once");
      await checkSaved(t, cameraFile, [1080, 1920], spans[camera], "camera clip");

      const requests = readFileSync(log, "utf8").trim().split("\n").map((line) => JSON.parse(line));
      assert.deepEqual(
        requests.map((request) => [request.dialog, request.defaultPath]),
        [
          ["save", "ovrel-reaction.mp4"],
          ["save", "ovrel-reaction.mp4"],
        ],
      );
    } finally {
      await app.stop();
    }
  });
});
