// Read-aloud with the system voice in the real window: the web view's speech
// synthesis replaced by a scripted stand-in that records each utterance and
// ends it when the scenario says. Also notes whether the machine's web view
// offers voices of its own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { makeEpub } from "../lib/epub.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";
import { screenshot, settled, waitForReader } from "../lib/reader.mjs";

const SENTENCES = ["The lamp was lit before the rain began.", "Morning came slowly over the hills.", "The end arrived at last."];

test("the system voice speaks the sentences in order at the chosen rate and volume; a stop is no error, a failure shows its text", async (t) => {
  const server = await startLoopbackServer();
  const home = makeHome();
  const file = join(home.root, "system-voice.epub");
  writeFileSync(file, makeEpub({ title: "System Voice", chapters: [{ title: "One", body: `<p>${SENTENCES.join(" ")}</p>` }] }));
  const app = await startApp({ program: testBinary, home, args: [file] });
  try {
    await waitForReader(app);
    await settled(app);
    const voices = await app.browser.execute(() => window.speechSynthesis?.getVoices?.().length ?? -1);
    t.diagnostic(`the web view offers ${voices} system voices`);
    await app.browser.execute((settings) => {
      const spoken = (window.__e2eSpoken = []);
      class Utterance {
        constructor(text) {
          this.text = text;
          this.rate = 1;
          this.volume = 1;
        }
      }
      const current = () => spoken.at(-1)?.utterance;
      window.__e2eSpeech = {
        end: () => current()?.onend?.({}),
        fail: (error) => current()?.onerror?.({ error }),
      };
      Object.defineProperty(window, "SpeechSynthesisUtterance", { value: Utterance, configurable: true });
      Object.defineProperty(window, "speechSynthesis", {
        configurable: true,
        value: {
          paused: false,
          speak(utterance) {
            spoken.push({ utterance, text: utterance.text, rate: utterance.rate, volume: utterance.volume });
            setTimeout(() => utterance.onstart?.({}), 0);
          },
          cancel() {
            setTimeout(() => current()?.onerror?.({ error: "interrupted" }), 0);
          },
          pause() {},
          resume() {},
        },
      });
      // The settings as the settings page stores them.
      const value = JSON.stringify(settings);
      localStorage.setItem("ttsSettings", value);
      window.dispatchEvent(new StorageEvent("storage", { key: "ttsSettings", newValue: value, storageArea: localStorage }));
    }, { engine: "native", readAloudSpeed: 1.5, volume: 0.5, highlightEnabled: true });

    await app.browser.$('button[aria-label="Read aloud"]').click();
    const spoken = () => app.browser.execute(() => window.__e2eSpoken.map(({ text, rate, volume }) => ({ text, rate, volume })));
    const selected = () =>
      app.browser.execute(() => document.querySelector("foliate-view").renderer.getContents()[0].doc.getSelection().toString());
    for (let k = 0; k < 2; ++k) {
      await app.browser.waitUntil(async () => (await spoken()).length === k + 1, { timeout: 10_000, timeoutMsg: `sentence ${k} not spoken` });
      await app.browser.waitUntil(async () => (await selected()) === SENTENCES[k], { timeout: 5_000, timeoutMsg: `sentence ${k} not highlighted` });
      if (k === 0) await screenshot(app, "read-aloud-system-voice");
      if (k === 0) await app.browser.execute(() => window.__e2eSpeech.end());
    }
    assert.deepEqual(await spoken(), SENTENCES.slice(0, 2).map((text) => ({ text, rate: 1.5, volume: 0.5 })));

    await app.browser.$('button[aria-label="Stop reading aloud"]').click();
    await app.browser.waitUntil(
      () => app.browser.execute(() => document.querySelector(".reader-read-aloud")?.getAttribute("aria-label") === "Read aloud"),
      { timeout: 5_000, timeoutMsg: "not stopped" },
    );
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await selected(), "");
    assert.equal((await spoken()).length, 2, "nothing more is spoken after the stop");
    // The message the error toast shows.
    const failure = () => app.browser.executeAsync((done) => import("/assets/read-aloud-probe.js").then((probe) => done(probe.readAloudError())));
    assert.equal(await failure(), null, "a stop is no failure");

    // The voice fails mid-sentence: reading ends with the voice's own text.
    await app.browser.$('button[aria-label="Read aloud"]').click();
    await app.browser.waitUntil(async () => (await spoken()).length === 3, { timeout: 10_000, timeoutMsg: "not spoken again" });
    await app.browser.execute(() => window.__e2eSpeech.fail("synthesis-failed"));
    await app.browser.waitUntil(async () => (await failure()) === "synthesis-failed", { timeout: 5_000, timeoutMsg: "the failure's text is not shown" });
    await app.browser.waitUntil(
      () => app.browser.execute(() => document.querySelector(".reader-read-aloud")?.getAttribute("aria-label") === "Read aloud"),
      { timeout: 5_000, timeoutMsg: "reading goes on after the failure" },
    );
    assert.equal(await selected(), "");
  } finally {
    await app.stop();
    await server.close();
  }
});
