// Read-aloud watched from inside the page (the test build's read-aloud probe,
// web/read-aloud/e2eProbe.ts): the commands it sends, every trace record with
// the audio clock and the page clock at that moment, the text of each rendered
// sentence, every 200 ms which sentence is audible against what is selected,
// and the address of every audio element the page plays (voice samples).
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, startApp, testBinary } from "./app.mjs";
import { startLoopbackServer } from "./loopback.mjs";
import { settled, waitForReader } from "./reader.mjs";

/**
 * One app with `book` (EPUB bytes) named on its command line and a sound
 * server, the reader showing it and read-aloud watched. `prepare(home)` runs
 * before the start (a voice model, the environment); `close()` stops the app
 * and the loopback server.
 */
export async function openForReadAloud({ book, name = "book.epub", server: serverOptions, prepare = () => {}, settle = false }) {
  const server = await startLoopbackServer(serverOptions);
  const home = makeHome();
  let app;
  const close = async () => {
    try {
      await app?.stop();
    } finally {
      await server.close();
    }
  };
  try {
    prepare(home);
    const file = join(home.root, name);
    writeFileSync(file, book);
    app = await startApp({ program: testBinary, home, args: [file], sound: true });
    await waitForReader(app);
    if (settle) await settled(app);
    await watchReadAloud(app);
  } catch (error) {
    await close();
    throw error;
  }
  return { app, home, server, close };
}

/** Starts watching; call once the reader shows the book and before "Read aloud" is pressed. */
export function watchReadAloud(app) {
  return app.browser.executeAsync((done) =>
    import("/assets/read-aloud-probe.js").then((probe) => {
      window.__e2eProbe = probe;
      window.__e2eCalls = probe.recordCommands([
        "set_active_tts_id",
        "get_tts_model_asset_hash",
        "render_tts_sentence",
        "cancel_tts_render",
        "get_tts_render_speed",
      ]);
      // The contexts sessions play through, the last session's last: a
      // session's is the context that makes a gain (its volume). The reader
      // also makes one ahead of a start, maybe before this watch began, which
      // counts only once a session takes it.
      const Original = window.AudioContext;
      window.__e2eContexts = [];
      window.AudioContext = class extends Original {
        constructor(...args) {
          const started = performance.now();
          super(...args);
          this.e2eConstructMs = performance.now() - started;
        }
      };
      const createGain = Original.prototype.createGain;
      Original.prototype.createGain = function (...args) {
        const contexts = window.__e2eContexts;
        if (contexts.at(-1) !== this) contexts.splice(0, contexts.length, ...contexts.filter((c) => c !== this), this);
        return createGain.apply(this, args);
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
          window.__e2eTrace.push({
            ...entry,
            sessionId,
            at: performance.now(),
            audioTime: entry.event === "SESSION_START" ? null : clock(),
            selected: selected(),
          }),
        saveJavaScriptArtifacts: ({ ordinal, sourceText }) => (window.__e2eTexts[`${sessionId}:${ordinal}`] = sourceText),
        flush: () => undefined,
      });
      window.__e2ePlayed = [];
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        window.__e2ePlayed.push(this.src);
        return play.call(this);
      };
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

export const inPage = (app, script, ...args) => app.browser.execute(script, ...args);
export const traceOf = (app) => inPage(app, () => window.__e2eTrace);
export const callsOf = (app, command) => inPage(app, (command) => window.__e2eCalls.filter((c) => c.command === command), command);
/** The read-aloud button's label: "Read aloud", "Pause reading" or "Resume reading". */
export const readAloudStatus = (app) => inPage(app, () => document.querySelector(".reader-read-aloud")?.getAttribute("aria-label"));

/** Waits for a trace record matching `predicate`; answers every matching record. */
export async function waitForTrace(app, predicate, timeout, what) {
  await app.browser.waitUntil(async () => (await traceOf(app)).some(predicate), { timeout, interval: 250, timeoutMsg: `no ${what}` });
  return (await traceOf(app)).filter(predicate);
}
