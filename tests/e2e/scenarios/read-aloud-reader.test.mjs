// Read-aloud in the reader, in the real window of the test build, with a
// generated Korvex voice model installed (random weights: every sentence is
// about 32 s of noise and takes about 6 s to render, so the book has one
// sentence per chapter). The page watches itself through the trace hook, the
// audio clock and the commands it sends (web/read-aloud/e2eProbe.ts).
// Screenshots: build/e2e/read-aloud-reader-*.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { makeEpub } from "../lib/epub.mjs";
import { installKorvexModel } from "../lib/korvex.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";
import { screenshot, settled, waitForReader } from "../lib/reader.mjs";

const SENTENCES = ["The lamp was lit before the rain began.", "Morning came slowly over the hills.", "The end arrived at last."];

const book = () =>
  makeEpub({
    title: "Read Aloud",
    author: "A. Tester",
    chapters: [
      { title: "One", body: `<p>${SENTENCES[0]}</p>` },
      { title: "Two", body: `<p>${SENTENCES[1]}</p>` },
      { title: "Notes", body: "<p>A note that is never read aloud.</p>", linear: false },
      { title: "Three", body: `<p>${SENTENCES[2]}</p>` },
    ],
  });

/**
 * Watches read-aloud from inside the page: the commands it sends, every trace
 * record with the audio clock at that moment, the text of each rendered
 * sentence, and every 200 ms which sentence is audible against what is selected.
 */
function watch(app) {
  return app.browser.executeAsync((done) =>
    import("/assets/read-aloud-probe.js").then((probe) => {
      window.__e2eCalls = probe.recordCommands(["set_active_tts_id", "render_tts_sentence", "cancel_tts_render", "get_tts_render_speed"]);
      const Original = window.AudioContext;
      window.__e2eContexts = [];
      window.AudioContext = class extends Original {
        constructor(...args) {
          super(...args);
          window.__e2eContexts.push(this);
        }
      };
      // Read only once it runs: the web view leaves a context suspended whose
      // clock was read in the click that created it.
      const clock = () => {
        const context = window.__e2eContexts.at(-1);
        return context?.state === "running" ? context.currentTime : null;
      };
      const shown = () => document.querySelector("foliate-view")?.renderer?.getContents?.() ?? [];
      const selected = () => shown().map(({ doc }) => doc.getSelection()?.toString() ?? "").find(Boolean) ?? "";
      window.__e2eTrace = [];
      window.__e2eTexts = {};
      window.__ovrelCreateTtsTraceRecorder = (sessionId) => ({
        record: (entry) =>
          window.__e2eTrace.push({ ...entry, sessionId, audioTime: entry.event === "SESSION_START" ? null : clock(), selected: selected() }),
        saveJavaScriptArtifacts: ({ ordinal, sourceText }) => (window.__e2eTexts[`${sessionId}:${ordinal}`] = sourceText),
        flush: () => undefined,
      });
      window.__e2eSamples = [];
      setInterval(() => {
        const context = window.__e2eContexts.at(-1);
        if (!context || context.state !== "running") return;
        const t = context.currentTime;
        const session = window.__e2eTrace.findLast((e) => e.event === "SESSION_START")?.sessionId;
        const audible = window.__e2eTrace.findLast((e) => e.sessionId === session && e.event === "SCHEDULE" && e.startAt <= t && t < e.endAt);
        window.__e2eSamples.push({
          t,
          session,
          ordinal: audible?.ordinal ?? null,
          since: audible ? t - audible.startAt : null,
          selected: selected(),
          section: shown()[0]?.index ?? null,
        });
      }, 200);
      done();
    }),
  );
}

const page = (app, script, ...args) => app.browser.execute(script, ...args);
const trace = (app) => page(app, () => window.__e2eTrace);
const calls = (app, command) => page(app, (command) => window.__e2eCalls.filter((c) => c.command === command), command);
const status = (app) => page(app, () => document.querySelector(".reader-read-aloud")?.getAttribute("aria-label"));

async function waitForTrace(app, predicate, timeout, what) {
  await app.browser.waitUntil(async () => (await trace(app)).some(predicate), { timeout, interval: 250, timeoutMsg: `no ${what}` });
  return (await trace(app)).filter(predicate);
}

describe("read-aloud in the reader", () => {
  let server;
  let app;
  before(async () => {
    server = await startLoopbackServer();
    const home = makeHome();
    installKorvexModel(home);
    const file = join(home.root, "read-aloud.epub");
    writeFileSync(file, book());
    app = await startApp({ program: testBinary, home, args: [file], sound: true });
    await waitForReader(app);
    await settled(app);
    await watch(app);
  });
  after(async () => {
    try {
      await app?.stop();
    } finally {
      await server?.close();
    }
  });

  test("the highlight is the sentence being heard, sentence after sentence, into chapter 2", async () => {
    // A double click is one press: one session.
    await app.browser.$('button[aria-label="Read aloud"]').click();
    const [start] = await waitForTrace(app, (e) => e.event === "AUDIO_START" && e.ordinal === 0, 60_000, "first sentence");
    assert.equal((await trace(app)).filter((e) => e.event === "SESSION_START").length, 1);
    assert.equal((await calls(app, "set_active_tts_id")).length, 1);
    assert.equal(await status(app), "Pause reading");
    const highlight = (await trace(app)).find((e) => e.event === "HIGHLIGHT_TARGET" && e.ordinal === 0);
    assert.equal(highlight.selected, SENTENCES[0]);
    await screenshot(app, "read-aloud-reader-first-sentence");

    // The second sentence is chapter 2's: the page follows it there. The
    // non-linear notes are skipped: chapter 3 (spine item 3) comes next.
    const [second] = await waitForTrace(app, (e) => e.event === "AUDIO_START" && e.ordinal === 1, 80_000, "second sentence");
    await app.browser.waitUntil(
      () => page(app, (text) => window.__e2eSamples.at(-1)?.selected === text && window.__e2eSamples.at(-1)?.section === 1, SENTENCES[1]),
      { timeout: 10_000, interval: 200, timeoutMsg: "chapter 2's sentence is not highlighted on its page" },
    );
    await app.browser.waitUntil(() => page(app, () => window.__e2eSamples.at(-1)?.ordinal === 1 && window.__e2eSamples.at(-1).since > 2.5), {
      timeout: 10_000,
      interval: 200,
      timeoutMsg: "chapter 2's sentence does not go on sounding",
    });
    await screenshot(app, "read-aloud-reader-chapter-two");
    const records = await trace(app);
    const session = start.sessionId;
    const texts = await page(app, () => window.__e2eTexts);
    assert.equal(texts[`${session}:0`], SENTENCES[0]);
    assert.equal(texts[`${session}:1`], SENTENCES[1]);
    const third = records.find((e) => e.event === "RENDER_REQUEST" && e.ordinal === 2);
    assert.ok(third?.sourceOrderKey.startsWith("00000003:"), `the sentence after chapter 2 comes from ${third?.sourceOrderKey}`);

    // Gapless: the second buffer starts on the audio clock as the first ends.
    const schedules = records.filter((e) => e.event === "SCHEDULE" && e.sessionId === session);
    const [first, next] = [0, 1].map((k) => schedules.findLast((e) => e.ordinal === k));
    assert.equal(next.startAt, first.endAt);
    // Each start is reported while its buffer sounds.
    assert.ok(start.audioTime >= first.startAt - 0.15 && start.audioTime < first.endAt, `start 0 at ${start.audioTime}`);
    assert.ok(second.audioTime >= next.startAt - 0.15 && second.audioTime < next.endAt, `start 1 at ${second.audioTime}`);

    // While a sentence sounds (after its first 2 s, time for a new chapter to
    // open), the selection is that sentence.
    const samples = (await page(app, () => window.__e2eSamples)).filter((s) => s.session === session && s.ordinal !== null && s.since > 2);
    assert.ok(samples.some((s) => s.ordinal === 0) && samples.some((s) => s.ordinal === 1), "samples of both sentences");
    for (const s of samples) assert.equal(s.selected, texts[`${session}:${s.ordinal}`], `at ${s.t} s sentence ${s.ordinal} sounds`);
  });

  test("stop cancels the renders in flight, closes the audio and leaves no highlight", async () => {
    // The renders in flight at the moment of the press (read in the same turn of the page).
    const inFlight = await page(app, () => {
      const pending = window.__e2eCalls.filter((c) => c.command === "render_tts_sentence" && !c.settled).map((c) => c.args.renderToken);
      document.querySelector('button[aria-label="Stop reading aloud"]').click();
      return pending;
    });
    await app.browser.waitUntil(async () => (await status(app)) === "Read aloud", { timeout: 10_000, timeoutMsg: "not stopped" });
    const cancelled = (await calls(app, "cancel_tts_render")).map((c) => c.args.renderToken);
    assert.deepEqual([...cancelled].sort(), [...inFlight].sort(), "every render in flight is cancelled, and only those");
    assert.equal(await page(app, () => window.__e2eContexts.at(-1).state), "closed");
    const ids = (await calls(app, "set_active_tts_id")).map((c) => c.args.id);
    assert.deepEqual(ids, [1, 2]);
    const selections = await page(app, () =>
      document.querySelector("foliate-view").renderer.getContents().map(({ doc }) => doc.getSelection()?.toString() ?? ""),
    );
    assert.deepEqual(selections.filter(Boolean), []);
  });
});
