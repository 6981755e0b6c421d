// A machine that renders slowly (the test build paces synthesis to at least
// half a second per second of audio): the read-aloud controls say how fast
// this voice can be read here and refuse the faster speeds.
// Screenshot: build/e2e/read-aloud-speed-limit.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { installKorvexModel } from "../lib/korvex.mjs";
import { oneSentenceBook, traceEvents, snapshot } from "../lib/read-aloud-ui.mjs";
import { openForReadAloud } from "../lib/read-aloud.mjs";

const PACE = 0.5;

describe("reading speed on a slow machine", () => {
  let app;
  let close;
  before(async () => {
    ({ app, close } = await openForReadAloud({
      book: oneSentenceBook(),
      name: "evening.epub",
      prepare: (home) => {
        installKorvexModel(home);
        home.env.OVREL_TEST_RENDER_SECONDS_PER_AUDIO_SECOND = String(PACE);
      },
    }));
  });
  after(() => close?.());

  test("the speed note appears and the unsustainable speeds are disabled", async () => {
    const { browser } = app;
    await browser.$(".reader-read-aloud").click();
    await browser.waitUntil(async () => (await traceEvents(app, "AUDIO_START")).length > 0, {
      timeout: 120_000,
      interval: 250,
      timeoutMsg: "reading did not start",
    });
    const measured = async () => browser.execute(() => JSON.parse(localStorage.getItem("ttsRenderSpeed") ?? "{}").korvex_en_35m ?? null);
    await browser.waitUntil(async () => (await measured()) !== null, { timeout: 20_000, timeoutMsg: "no render speed measured" });
    const speed = await measured();
    assert.ok(speed >= PACE, `render speed ${speed}`);
    // The fastest listed speed that leaves 15% headroom.
    const maxRate = [2, 1.75, 1.5, 1.25].find((rate) => rate <= 0.85 / speed) ?? 1;
    assert.ok(maxRate < 2);

    await browser.$('button[aria-label="TTS controls"]').click();
    const panel = browser.$('[role="dialog"][aria-label="TTS controls"]');
    await panel.waitForDisplayed({ timeout: 10_000 });
    const note = await panel.$(".tts-speed-note").getText();
    assert.equal(
      note,
      maxRate > 1 ? `This device can read this voice at up to ${maxRate}x.` : "This device can't read this voice faster than 1x.",
    );
    const radios = await browser.execute(() =>
      [...document.querySelectorAll('[role="radiogroup"][aria-label="Reading speed"] [role="radio"]')].map((radio) => ({
        rate: Number.parseFloat(radio.textContent),
        disabled: radio.disabled,
        checked: radio.getAttribute("aria-checked") === "true",
      })),
    );
    assert.deepEqual(
      radios.map(({ rate, disabled }) => [rate, disabled]),
      [1, 1.25, 1.5, 1.75, 2].map((rate) => [rate, rate > maxRate]),
    );
    assert.equal(radios.find((radio) => radio.checked)?.rate, 1);
    await snapshot(app, "read-aloud-speed-limit");
    await browser.keys("Escape");
    await browser.$('button[aria-label="Stop reading aloud"]').click();
  });
});
