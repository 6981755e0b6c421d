// Runs alone: it checks on the audio clock when each sentence is reported.
// Read-aloud's controls in the real window of the test build, with a generated
// Korvex voice model (about 32 s of noise per sentence, about 6 s to render
// one, so one sentence per chapter): a double click starts one session, a
// pause resumes mid-sentence with nothing rendered again, a speed change
// renders the heard sentence again from the point reached and the later ones
// from their start out of the render cache, and a stop then a play then a
// speed change goes on playing. The page watches itself through the trace
// hook and the commands it sends (lib/read-aloud.mjs).
// Screenshot: build/e2e/read-aloud-paused.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { makeEpub } from "../lib/epub.mjs";
import { installKorvexModel } from "../lib/korvex.mjs";
import { callsOf, inPage, openForReadAloud, readAloudStatus, traceOf, waitForTrace } from "../lib/read-aloud.mjs";
import { screenshot, settled } from "../lib/reader.mjs";

const SENTENCES = ["The lamp was lit before the rain began.", "Morning came slowly over the hills.", "The end arrived at last."];

const book = () =>
  makeEpub({
    title: "Controls",
    author: "A. Tester",
    chapters: SENTENCES.map((sentence, i) => ({ title: `Part ${i + 1}`, body: `<p>${sentence}</p>` })),
  });

/** Seconds of audio in a rendered sentence, from its render's trace record. */
const seconds = (complete) => complete.frameCount / complete.sampleRate;

/** The render calls made after `since` (page clock), each with the sentence's place in the book. */
const rendersAfter = async (app, since) =>
  (await callsOf(app, "render_tts_sentence")).filter((c) => c.at > since).map((c) => ({ ...c, ordinal: SENTENCES.indexOf(c.args.text) }));

/** Waits until sentence `ordinal` of the latest session has sounded for more than `after` seconds of one schedule. */
const waitForAudible = (app, ordinal, after, timeout, what) =>
  app.browser.waitUntil(
    () =>
      inPage(
        app,
        (ordinal, after) => {
          const last = window.__e2eSamples.at(-1);
          const session = window.__e2eTrace.findLast((e) => e.event === "SESSION_START")?.sessionId;
          return last?.session === session && last.ordinal === ordinal && last.since > after;
        },
        ordinal,
        after,
      ),
    { timeout, interval: 200, timeoutMsg: what },
  );

describe("read-aloud's controls", () => {
  let app;
  let session;
  let fullLength;
  let close;
  before(async () => {
    ({ app, close } = await openForReadAloud({ book: book(), name: "controls.epub", prepare: installKorvexModel, settle: true }));
  });
  after(() => close?.());

  test("a double click starts one session; a pause resumes mid-sentence with nothing rendered again", async () => {
    const { x, y } = await inPage(app, () => {
      const box = document.querySelector('button[aria-label="Read aloud"]').getBoundingClientRect();
      return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
    });
    // Through the X server: the driver's clicks carry no click count, so its
    // double click is two single clicks.
    const window = app.geometry();
    execFileSync("xdotool", ["mousemove", String(window.x + x), String(window.y + y), "click", "--repeat", "2", "--delay", "80", "1"]);
    const [start] = await waitForTrace(app, (e) => e.event === "AUDIO_START" && e.ordinal === 0, 90_000, "first sentence");
    session = start.sessionId;
    assert.equal((await traceOf(app)).filter((e) => e.event === "SESSION_START").length, 1, "one session");
    assert.equal((await callsOf(app, "set_active_tts_id")).length, 1);
    assert.equal(await readAloudStatus(app), "Pause reading", "the second click did not pause");

    await waitForAudible(app, 0, 2, 10_000, "the first sentence does not go on sounding");
    // Heard up to the pause: the audio clock at the press, from the sentence's schedule.
    const heard = await inPage(app, (session) => {
      const schedule = window.__e2eTrace.findLast((e) => e.sessionId === session && e.event === "SCHEDULE" && e.ordinal === 0);
      const heard = window.__e2eContexts.at(-1).currentTime - schedule.startAt;
      document.querySelector('button[aria-label="Pause reading"]').click();
      return heard;
    }, session);
    await app.browser.waitUntil(async () => (await readAloudStatus(app)) === "Resume reading", { timeout: 5_000, timeoutMsg: "not paused" });
    // While paused, the later sentences are still rendered ahead, one at a
    // time, up to the buffer's 60 s (the rest of this sentence and the next may
    // already fill it): wait until rendering stops, so that anything rendered
    // after the resume would be new.
    await app.browser.waitUntil(
      async () => {
        const records = await traceOf(app);
        const done = [0, 1].every((k) => records.some((e) => e.sessionId === session && e.event === "RENDER_COMPLETE" && e.ordinal === k));
        return done && (await callsOf(app, "render_tts_sentence")).every((c) => c.settled);
      },
      { timeout: 90_000, interval: 250, timeoutMsg: "the book is not rendered ahead while paused" },
    );
    const records = await traceOf(app);
    fullLength = seconds(records.find((e) => e.sessionId === session && e.event === "RENDER_COMPLETE" && e.ordinal === 0));
    const [first] = records.filter((e) => e.sessionId === session && e.event === "SCHEDULE" && e.ordinal === 0);
    assert.ok(Math.abs(first.endAt - first.startAt - fullLength) < 0.05, "the first schedule is the whole sentence");
    assert.equal(
      await inPage(app, () => document.querySelector("foliate-view").renderer.getContents()[0].doc.getSelection().toString()),
      SENTENCES[0],
      "the paused sentence stays highlighted",
    );
    await screenshot(app, "read-aloud-paused");

    const pausedAt = await inPage(app, () => performance.now());
    await app.browser.$('button[aria-label="Resume reading"]').click();
    const resumed = await waitForTrace(app, (e) => e.sessionId === session && e.event === "SCHEDULE" && e.ordinal === 0 && e.at > pausedAt, 10_000, "schedule after the resume");
    await waitForAudible(app, 0, 0.5, 10_000, "the sentence does not sound again after the resume");
    // What is left of the sentence plays on: its schedule is the rest after the heard part.
    const rest = resumed[0].endAt - resumed[0].startAt;
    assert.ok(Math.abs(fullLength - heard - rest) < 0.35, `resumed with ${rest} s of ${fullLength} s after ${heard} s heard`);
    assert.deepEqual(await rendersAfter(app, pausedAt), [], "nothing rendered again");
    assert.equal((await callsOf(app, "set_active_tts_id")).length, 1, "the same active id");
    assert.equal(await readAloudStatus(app), "Pause reading");
  });

  test("a speed change renders the heard sentence from the point reached and the later ones from their start, from the cache", async () => {
    // The point reached, on the audio clock of the resumed schedule, then the new speed at once.
    const { heard, changedAt } = await inPage(
      app,
      (session, full) => {
        const context = window.__e2eContexts.at(-1);
        const schedule = window.__e2eTrace.findLast((e) => e.sessionId === session && e.event === "SCHEDULE" && e.ordinal === 0);
        const heard = full - (schedule.endAt - schedule.startAt) + (context.currentTime - schedule.startAt);
        const changedAt = performance.now();
        window.__e2eProbe.setReadAloudSpeed(1.5);
        return { heard, changedAt };
      },
      session,
      fullLength,
    );
    // The heard sentence and the next one (the one after may wait for room in the buffer).
    const rendered = (renders) => [0, 1].every((k) => renders.some((c) => c.ordinal === k && c.settled && !c.failure));
    await app.browser
      .waitUntil(async () => rendered(await rendersAfter(app, changedAt)), { timeout: 30_000, interval: 250 })
      .catch(async () => assert.fail(`not rendered again at the new speed: ${JSON.stringify(await rendersAfter(app, changedAt))}`));
    const renders = await rendersAfter(app, changedAt);
    assert.equal(renders[0].ordinal, 0, "the heard sentence first");
    assert.ok(
      renders[0].args.offsetSeconds >= heard - 0.05 && renders[0].args.offsetSeconds < heard + 1,
      `rendered from ${renders[0].args.offsetSeconds} s, heard ${heard} s`,
    );
    for (const render of renders) assert.equal(render.args.playbackRate, 1.5);
    for (const render of renders.slice(1)) assert.equal(render.args.offsetSeconds, 0, `sentence ${render.ordinal} from its start`);
    const records = await traceOf(app);
    // The sentences rendered before the change come from the cache (the buffer may have held a later one back).
    const renderedBefore = new Set(records.filter((e) => e.sessionId === session && e.event === "RENDER_COMPLETE" && e.at < changedAt).map((e) => e.ordinal));
    for (const render of renders.filter((r) => !r.failure && renderedBefore.has(r.ordinal))) {
      assert.ok(
        records.some((e) => e.sessionId === session && e.event === "CACHE_HIT" && e.ordinal === render.ordinal && e.at > changedAt),
        `sentence ${render.ordinal} comes from the render cache`,
      );
      assert.ok(
        !records.some((e) => e.event === "CACHE_MISS" && e.ordinal === render.ordinal && e.at > changedAt),
        `sentence ${render.ordinal} is not rendered by the engine again`,
      );
    }

    // The rest of the sentence sounds at 1.5x: a third shorter than at 1x.
    const [again] = await waitForTrace(app, (e) => e.sessionId === session && e.event === "SCHEDULE" && e.ordinal === 0 && e.at > changedAt, 10_000, "the sentence scheduled again");
    const expected = (fullLength - renders[0].args.offsetSeconds) / 1.5;
    assert.ok(Math.abs(again.endAt - again.startAt - expected) < 0.1 + expected * 0.05, `${again.endAt - again.startAt} s left at 1.5x, ${expected} s expected`);
    await waitForAudible(app, 0, 0.5, 10_000, "the sentence does not sound at the new speed");
    assert.equal(await readAloudStatus(app), "Pause reading");
    assert.equal((await callsOf(app, "set_active_tts_id")).length, 1, "a speed change keeps the session's active id");
  });

  test("stop, then play, then a speed change: reading goes on", async () => {
    await app.browser.$('button[aria-label="Stop reading aloud"]').click();
    await app.browser.$('button[aria-label="Read aloud"]').click();
    const changedAt = await inPage(app, () => {
      window.__e2eProbe.setReadAloudSpeed(1.25);
      return performance.now();
    });
    const sessions = (await traceOf(app)).filter((e) => e.event === "SESSION_START");
    assert.equal(sessions.length, 2);
    const second = sessions[1].sessionId;
    // A render at the new speed under the newest id is answered, and its audio
    // plays. (A render whose key was taken just before the change may still go
    // out at the old speed; the change renders again.)
    const atNewSpeed = (c) => c.ordinal === 0 && c.settled && !c.failure && c.args.playbackRate === 1.25;
    await app.browser
      .waitUntil(async () => (await rendersAfter(app, changedAt)).some(atNewSpeed), { timeout: 60_000, interval: 250 })
      .catch(async () => assert.fail(`nothing rendered at the new speed: ${JSON.stringify(await callsOf(app, "render_tts_sentence"))}`));
    const played = (await rendersAfter(app, changedAt)).find(atNewSpeed);
    assert.equal(played.args.requestId, 3);
    await waitForTrace(app, (e) => e.sessionId === second && e.event === "AUDIO_START" && e.at > played.settledAt, 30_000, "audio after the speed change");
    await waitForAudible(app, 0, 1, 10_000, "reading does not go on");
    assert.equal(await readAloudStatus(app), "Pause reading");
    const ids = (await callsOf(app, "set_active_tts_id")).map((c) => c.args.id);
    assert.deepEqual(ids, [1, 2, 3], "stop and play each advance the active id");
  });
});
