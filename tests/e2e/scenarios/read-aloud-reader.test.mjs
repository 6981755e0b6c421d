// Runs alone: it checks on the audio clock when each sentence is reported.
// Read-aloud in the reader, in the real window of the test build, with a
// generated Korvex voice model installed (random weights: every sentence is
// about 32 s of noise and takes about 6 s to render, so the book has one
// sentence per chapter). The page watches itself through the trace hook, the
// audio clock and the commands it sends (lib/read-aloud.mjs).
// Screenshots: build/e2e/read-aloud-reader-*.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { makeEpub } from "../lib/epub.mjs";
import { installKorvexModel } from "../lib/korvex.mjs";
import { callsOf, inPage, openForReadAloud, readAloudStatus, traceOf, waitForTrace } from "../lib/read-aloud.mjs";
import { screenshot, settled } from "../lib/reader.mjs";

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

describe("read-aloud in the reader", () => {
  let app;
  let close;
  before(async () => {
    ({ app, close } = await openForReadAloud({ book: book(), name: "read-aloud.epub", prepare: installKorvexModel, settle: true }));
  });
  after(() => close?.());

  test("the highlight is the sentence being heard, sentence after sentence, into chapter 2", async () => {
    await app.browser.$('button[aria-label="Read aloud"]').click();
    const [start] = await waitForTrace(app, (e) => e.event === "AUDIO_START" && e.ordinal === 0, 60_000, "first sentence");
    assert.equal((await traceOf(app)).filter((e) => e.event === "SESSION_START").length, 1);
    assert.equal((await callsOf(app, "set_active_tts_id")).length, 1);
    assert.equal(await readAloudStatus(app), "Pause reading");
    const highlight = (await traceOf(app)).find((e) => e.event === "HIGHLIGHT_TARGET" && e.ordinal === 0);
    assert.equal(highlight.selected, SENTENCES[0]);
    await screenshot(app, "read-aloud-reader-first-sentence");

    // The second sentence is chapter 2's: the page follows it there. The
    // non-linear notes are skipped: chapter 3 (spine item 3) comes next.
    const [second] = await waitForTrace(app, (e) => e.event === "AUDIO_START" && e.ordinal === 1, 80_000, "second sentence");
    await app.browser.waitUntil(
      () => inPage(app, (text) => window.__e2eSamples.at(-1)?.selected === text && window.__e2eSamples.at(-1)?.section === 1, SENTENCES[1]),
      { timeout: 10_000, interval: 200, timeoutMsg: "chapter 2's sentence is not highlighted on its page" },
    );
    await app.browser.waitUntil(() => inPage(app, () => window.__e2eSamples.at(-1)?.ordinal === 1 && window.__e2eSamples.at(-1).since > 2.5), {
      timeout: 10_000,
      interval: 200,
      timeoutMsg: "chapter 2's sentence does not go on sounding",
    });
    await screenshot(app, "read-aloud-reader-chapter-two");
    const records = await traceOf(app);
    const session = start.sessionId;
    const texts = await inPage(app, () => window.__e2eTexts);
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
    const samples = (await inPage(app, () => window.__e2eSamples)).filter((s) => s.session === session && s.ordinal !== null && s.since > 2);
    assert.ok(samples.some((s) => s.ordinal === 0) && samples.some((s) => s.ordinal === 1), "samples of both sentences");
    for (const s of samples) assert.equal(s.selected, texts[`${session}:${s.ordinal}`], `at ${s.t} s sentence ${s.ordinal} sounds`);
  });

  test("stop cancels the renders in flight, closes the audio and leaves no highlight", async () => {
    // The renders in flight at the moment of the press (read in the same turn of the page).
    const inFlight = await inPage(app, () => {
      const pending = window.__e2eCalls.filter((c) => c.command === "render_tts_sentence" && !c.settled).map((c) => c.args.renderToken);
      document.querySelector('button[aria-label="Stop reading aloud"]').click();
      return pending;
    });
    await app.browser.waitUntil(async () => (await readAloudStatus(app)) === "Read aloud", { timeout: 10_000, timeoutMsg: "not stopped" });
    const cancelled = (await callsOf(app, "cancel_tts_render")).map((c) => c.args.renderToken);
    assert.deepEqual([...cancelled].sort(), [...inFlight].sort(), "every render in flight is cancelled, and only those");
    assert.equal(await inPage(app, () => window.__e2eContexts.at(-1).state), "closed");
    const ids = (await callsOf(app, "set_active_tts_id")).map((c) => c.args.id);
    assert.deepEqual(ids, [1, 2]);
    const selections = await inPage(app, () =>
      document.querySelector("foliate-view").renderer.getContents().map(({ doc }) => doc.getSelection()?.toString() ?? ""),
    );
    assert.deepEqual(selections.filter(Boolean), []);
  });
});
