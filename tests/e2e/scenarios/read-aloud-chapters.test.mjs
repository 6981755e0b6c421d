// Read-aloud across chapters in the real window of the test build, with a
// generated Korvex voice: a book of four one-sentence chapters, read from
// chapter 1, turns its page into chapters 2, 3 and 4, the highlight always the
// sentence heard on the page shown; then a pause, a page turn by the user, and
// a press of the player, which starts on the new page. Every chapter's sentence
// is the generator's calibration sentence, which the voice ends after 100
// frames (8 s): the book is heard in half a minute, chapters 2 to 4 come from
// the render cache, and so are scheduled well ahead of their turn. The page
// watches itself through the trace hook and the audio clock (lib/read-aloud.mjs).
// Screenshots: build/e2e/read-aloud-chapter-1.png to -4.png, read-aloud-chapters-paused.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { makeEpub } from "../lib/epub.mjs";
import { CALIBRATION_SENTENCE, installKorvexModel } from "../lib/korvex.mjs";
import { callsOf, inPage, openForReadAloud, readAloudStatus, traceOf, waitForTrace } from "../lib/read-aloud.mjs";
import { readerState, screenshot } from "../lib/reader.mjs";

const CHAPTERS = 4;
const SPEECH_FRAMES = 100;

// The chapter's number is drawn by the page's style, not written in its text: only the sentence is read.
const book = () =>
  makeEpub({
    title: "Chapters",
    author: "A. Tester",
    chapters: Array.from({ length: CHAPTERS }, (_, i) => ({
      title: `Chapter ${i + 1}`,
      head: `<style>body::before { content: "Chapter ${i + 1}"; display: block; font-size: 2em; margin-bottom: 1em; }</style>`,
      body: `<p>${CALIBRATION_SENTENCE}</p>`,
    })),
  });

/** The latest session's id. */
const latestSession = (app) => inPage(app, () => window.__e2eTrace.findLast((e) => e.event === "SESSION_START")?.sessionId ?? null);

/**
 * Waits until sentence `ordinal` of `session` has sounded for more than 2 s
 * (time for a new chapter to open) with the sentence highlighted on the page
 * of chapter `section`.
 */
const waitForFollowed = (app, session, ordinal, section) =>
  app.browser.waitUntil(
    () =>
      inPage(
        app,
        (session, ordinal, section, text) => {
          const last = window.__e2eSamples.at(-1);
          return last?.session === session && last.ordinal === ordinal && last.since > 2 && last.section === section && last.selected === text;
        },
        session,
        ordinal,
        section,
        CALIBRATION_SENTENCE,
      ),
    {
      timeout: 60_000,
      interval: 200,
      timeoutMsg: `sentence ${ordinal} is not followed on chapter ${section + 1}'s page`,
    },
  );

describe("read-aloud across chapters", () => {
  let app;
  let close;
  before(async () => {
    ({ app, close } = await openForReadAloud({
      book: book(),
      name: "chapters.epub",
      prepare: (home) => installKorvexModel(home, "default", SPEECH_FRAMES),
      settle: true,
    }));
  });
  after(() => close?.());

  test("started at chapter 1, the page and the highlight follow the voice into chapters 2, 3 and 4", async () => {
    await app.browser.$('button[aria-label="Read aloud"]').click();
    await waitForTrace(app, (e) => e.event === "AUDIO_START" && e.ordinal === 0, 90_000, "first sentence");
    const session = await latestSession(app);
    for (let chapter = 0; chapter < CHAPTERS; ++chapter) {
      await waitForFollowed(app, session, chapter, chapter);
      await screenshot(app, `read-aloud-chapter-${chapter + 1}`);
    }
    await app.browser.waitUntil(async () => (await readAloudStatus(app)) === "Read aloud", {
      timeout: 30_000,
      timeoutMsg: "reading does not end after chapter 4",
    });

    const records = (await traceOf(app)).filter((e) => e.sessionId === session);
    const requested = records.filter((e) => e.event === "RENDER_REQUEST").map((e) => Number(e.sourceOrderKey.split(":")[0]));
    assert.deepEqual(requested, [0, 1, 2, 3], "one render of each chapter's sentence, in order");
    // While a sentence sounds (after its first 2 s), the page shown is its
    // chapter's and what is selected there is that sentence.
    const samples = (await inPage(app, () => window.__e2eSamples)).filter((s) => s.session === session && s.ordinal !== null && s.since > 2);
    assert.deepEqual([...new Set(samples.map((s) => s.ordinal))], [0, 1, 2, 3], "samples of every chapter's sentence");
    for (const s of samples) {
      assert.deepEqual({ section: s.section, selected: s.selected }, { section: s.ordinal, selected: CALIBRATION_SENTENCE }, `at ${s.t} s`);
    }
    // One render in flight at a time.
    const renders = await callsOf(app, "render_tts_sentence");
    for (const [k, render] of renders.entries()) {
      assert.ok(renders.slice(k + 1).every((later) => later.at >= render.settledAt), `render ${k} overlaps a later one`);
    }
  });

  test("a pause stays paused when the user turns the page, and the next press reads from the new page", async () => {
    await inPage(app, () => document.querySelector("foliate-view").goTo(0));
    await app.browser.waitUntil(async () => (await readerState(app)).index === 0, { timeout: 10_000, timeoutMsg: "not back at chapter 1" });
    await app.browser.$('button[aria-label="Read aloud"]').click();
    await app.browser.waitUntil(async () => (await latestSession(app)) !== null && (await readAloudStatus(app)) === "Pause reading", {
      timeout: 30_000,
      timeoutMsg: "reading does not start again",
    });
    const session = await latestSession(app);
    // Past the moment the view settles after the highlight moved it.
    await app.browser.waitUntil(
      () => inPage(app, (session) => window.__e2eSamples.at(-1)?.session === session && window.__e2eSamples.at(-1).since > 2.5, session),
      { timeout: 90_000, interval: 200, timeoutMsg: "chapter 1 is not heard" },
    );
    await app.browser.$('button[aria-label="Pause reading"]').click();
    await app.browser.waitUntil(async () => (await readAloudStatus(app)) === "Resume reading", { timeout: 5_000, timeoutMsg: "not paused" });
    const turnedAt = await inPage(app, () => performance.now());
    await app.browser.$('button[aria-label="Next page"]').click();
    await app.browser.waitUntil(async () => (await readerState(app)).index === 1, { timeout: 10_000, timeoutMsg: "the page does not turn" });
    // The session has seen the move (its trace records it) and is still paused.
    await waitForTrace(app, (e) => e.sessionId === session && e.event === "LOCATION_CHANGED" && e.at > turnedAt, 10_000, "location change");
    assert.equal(await readAloudStatus(app), "Resume reading", "the player still offers to resume");
    const ended = (await callsOf(app, "set_active_tts_id")).filter((c) => c.at > turnedAt);
    assert.deepEqual(ended, [], "the paused session is not ended");
    await screenshot(app, "read-aloud-chapters-paused");

    const pressedAt = await inPage(app, () => performance.now());
    await app.browser.$('button[aria-label="Resume reading"]').click();
    const [start] = await waitForTrace(app, (e) => e.event === "SESSION_START" && e.at > pressedAt, 10_000, "a new session");
    const [request] = await waitForTrace(app, (e) => e.sessionId === start.sessionId && e.event === "RENDER_REQUEST", 10_000, "a render of the new session");
    assert.ok(request.sourceOrderKey.startsWith("00000001:"), `the new session reads from ${request.sourceOrderKey}`);
    await waitForTrace(app, (e) => e.sessionId === start.sessionId && e.event === "AUDIO_START" && e.ordinal === 0, 60_000, "audio of the new session");
    await waitForFollowed(app, start.sessionId, 0, 1);
    assert.equal(await readAloudStatus(app), "Pause reading");
  });
});
