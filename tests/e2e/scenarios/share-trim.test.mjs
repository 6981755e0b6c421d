// Recording and trimming in the real window, through the test build's
// share probe: a 4 s recording of the mock microphone lasts about 4 s, and a
// recording of silence, a tone and silence keeps the tone and the padding.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { canRecordVideo, videoRecordingMissing } from "../lib/share.mjs";

describe("voice clip timing and trimming", () => {
  test("a 4 s recording lasts about 4 s, and silence, a tone and silence is trimmed to the tone", async () => {
    const home = makeHome();
    home.env.OVREL_MOCK_CAPTURE_DEVICES = "1";
    const app = await startApp({ program: testBinary, home, sound: true });
    try {
      assert.ok(await canRecordVideo(app), videoRecordingMissing);
      // Audio starts only from a user's action: the recordings run from a click.
      await app.browser.execute(() => {
        window.__reports = [];
        const button = document.createElement("button");
        button.id = "share-probe-record";
        button.textContent = "record";
        Object.assign(button.style, { position: "fixed", top: "0", left: "0", zIndex: "1000" });
        button.onclick = () =>
          import("/assets/share-probe.js").then(async (probe) => {
            try {
              window.__reports.push(await probe.recordVoiceClip(4_000));
              window.__reports.push(await probe.recordVoiceClip(4_000, probe.silenceToneSilence(1_000, 1_500)));
            } catch (error) {
              window.__reports.push({ error: String(error?.message ?? error) });
            }
          });
        document.body.append(button);
      });
      await app.browser.$("#share-probe-record").click();
      await app.browser.waitUntil(() => app.browser.execute(() => window.__reports.length >= 2 || window.__reports.some((r) => r.error)), {
        timeout: 60_000,
        timeoutMsg: "the recordings did not finish",
      });
      const [mock, tone] = await app.browser.execute(() => window.__reports);
      assert.equal(mock.error, undefined, mock.error);
      assert.ok(Math.abs(mock.durationMs - 4_000) <= 500, `recorded ${mock.durationMs} ms`);
      assert.ok(mock.size > 0);
      assert.deepEqual([...new Set(mock.trackStates)], ["ended"]);

      assert.equal(tone?.error, undefined, tone?.error);
      // The tone lies at 1.0–2.5 s of the sound; kept: 180 ms before it and 260 ms after, on the recording's time line.
      const kept = tone.trimEndMs - tone.trimStartMs;
      assert.ok(Math.abs(kept - (1_500 + 180 + 260)) <= 200, `kept ${tone.trimStartMs}–${tone.trimEndMs} ms`);
      assert.ok(tone.trimStartMs >= 600 && tone.trimStartMs <= 1_300, `starts at ${tone.trimStartMs} ms`);
      assert.ok(tone.trimmedDurationMs !== null && Math.abs(tone.trimmedDurationMs - kept) <= 100, `re-rendered ${tone.trimmedDurationMs} ms`);
      assert.ok(tone.trimmedSize > 0);
      assert.deepEqual([...new Set(tone.trackStates)], ["ended"]);
    } finally {
      await app.stop();
    }
  });
});
