// First audio of read-aloud: the time from the click on "Read aloud" to the
// start of the first audio buffer, in the real window of the test build, with
// a default-shaped generated Korvex model whose engine is warm (loaded by
// `warm_tts_engine`, as the reader does once a book is open). Run through
// bench/read-aloud/run.sh, which gives it the end-to-end harness (the test
// build, a display and a sound server).
//
// The book is one sentence: the model generator's calibration sentence, which
// the generated voice ends after 45 frames (3.6 s), as a real voice would.
// Before every repetition the service's runtime is reset (empty render cache)
// and the engine warmed again, so that every click renders the sentence anew.
// Each worker count runs its own app, which sees that many processors through
// processor_count.so (the engine sizes its worker pool from the processor
// count). One repetition first is not counted (its figure is printed apart:
// the page's first audio output sets up the audio system; in the bench's fresh
// home that includes the media framework's plugin registry, which a reader's
// machine keeps cached after the app's first run); then the median of the rest.
//
// Besides the total it prints where the time goes, phase by phase, on the
// page's clock (medians of each phase; they need not add up to the median total).
import { mkdirSync, writeFileSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { makeHome, repoRoot, startApp, testBinary } from "../../tests/e2e/lib/app.mjs";
import { makeEpub } from "../../tests/e2e/lib/epub.mjs";
import { CALIBRATION_SENTENCE, installKorvexModel } from "../../tests/e2e/lib/korvex.mjs";
import { startLoopbackServer } from "../../tests/e2e/lib/loopback.mjs";
import { callsOf, inPage, readAloudStatus, traceOf, waitForTrace, watchReadAloud } from "../../tests/e2e/lib/read-aloud.mjs";
import { settled, waitForReader } from "../../tests/e2e/lib/reader.mjs";

const runs = Number(process.env.OVREL_BENCH_RUNS ?? 7);
const workerCounts = (process.env.OVREL_BENCH_WORKERS ?? "1,4").split(",").map(Number);
const shim = process.env.OVREL_BENCH_PROCESSOR_SHIM;
const SPEECH_FRAMES = 45;
const out = join(repoRoot, "build/bench/read-aloud-first-audio.txt");

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

/** CPU time (ms) that the threads of `pid` have run, from the scheduler's nanosecond counters; 0 once it is gone. */
function cpuOf(pid, onlyMainThread = false) {
  let ns = 0;
  try {
    for (const tid of onlyMainThread ? [String(pid)] : readdirSync(`/proc/${pid}/task`)) {
      try {
        ns += Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ")[0]);
      } catch {
        // A thread that ended between the listing and the read.
      }
    }
  } catch {
    return 0;
  }
  return ns / 1e6;
}

/**
 * Samples, every few milliseconds, the CPU time of the web view's page process
 * and of the app's main thread, so that the CPU each used while a click waited
 * for its first audio can be read off (`between`, on the epoch clock).
 */
function startCpuSampler(appPid) {
  let webPids = [];
  try {
    webPids = readFileSync(`/proc/${appPid}/task/${appPid}/children`, "utf8")
      .trim()
      .split(/\s+/)
      .filter((pid) => pid && readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProc"));
  } catch {
    // Without the kernel's list of children the page's column reads 0.
  }
  const samples = [];
  const sample = () => samples.push({ at: Date.now(), web: webPids.reduce((sum, pid) => sum + cpuOf(pid), 0), ui: cpuOf(appPid, true) });
  sample();
  const timer = setInterval(sample, 10);
  const at = (time, key) => {
    const after = samples.findIndex((s) => s.at >= time);
    if (after <= 0) return samples[Math.max(after, 0)][key];
    const [a, b] = [samples[after - 1], samples[after]];
    return a[key] + ((b[key] - a[key]) * (time - a.at)) / Math.max(1, b.at - a.at);
  };
  return {
    between: (from, to) => ({ web: at(to, "web") - at(from, "web"), ui: at(to, "ui") - at(from, "ui") }),
    stop: () => clearInterval(timer),
  };
}

/** One click on "Read aloud" until the first buffer starts, then a stop. Answers the phases in ms. */
async function once(app, cpu) {
  const reset = await app.invoke("reset_tts_runtime");
  if (!reset.ok) throw new Error(`reset_tts_runtime: ${reset.reason}`);
  const warm = await app.invoke("warm_tts_engine", { modelId: "korvex_en_35m" });
  if (!warm.ok) throw new Error(`warm_tts_engine: ${warm.reason}`);
  await inPage(app, () => {
    window.__e2eTrace.length = 0;
    window.__e2eCalls.length = 0;
    window.__benchClickAt = null;
    for (const key of Object.keys(window.__benchSteps)) delete window.__benchSteps[key];
  });
  await app.browser.$('button[aria-label="Read aloud"]').click();
  const [start] = await waitForTrace(app, (e) => e.event === "AUDIO_START" && e.ordinal === 0, 120_000, "first audio");
  const clickAt = await inPage(app, () => window.__benchClickAt);
  const calls = await callsOf(app, "render_tts_sentence");
  const [active] = await callsOf(app, "set_active_tts_id");
  const [hash] = await callsOf(app, "get_tts_model_asset_hash");
  const render = calls[0];
  const records = await traceOf(app);
  const schedule = records.find((e) => e.event === "SCHEDULE" && e.ordinal === 0);
  const session = records.find((e) => e.event === "SESSION_START");
  const audioContext = await inPage(app, () => window.__e2eContexts.at(-1)?.e2eConstructMs ?? 0);
  const steps = await inPage(app, () => ({ ...window.__benchSteps }));
  const origin = await inPage(app, () => performance.timeOrigin);
  await new Promise((resolve) => setTimeout(resolve, 30)); // a sample past the first audio
  const used = cpu.between(origin + clickAt, origin + start.at);
  await app.browser.$('button[aria-label="Stop reading aloud"]').click();
  await app.browser.waitUntil(async () => (await readAloudStatus(app)) === "Read aloud", { timeout: 30_000, timeoutMsg: "not stopped" });
  // A reader presses play again a while after a stop, when the reader has made
  // the next audio output ahead (half a second after the stop).
  await new Promise((resolve) => setTimeout(resolve, 1_500));
  return {
    total: start.at - clickAt,
    interface: start.at - clickAt - (render.settledAt - render.at),
    session: session.at - clickAt,
    handler: steps.playDownloaded ?? 0,
    begin: steps.beginSession ?? 0,
    coordinator: steps.play ?? 0,
    output: steps.activateScheduler ?? 0,
    audioContext,
    activeIdAsked: active.at - session.at,
    activeId: active.settledAt - active.at,
    renderAsked: render.at - active.settledAt,
    renderSpec: hash ? hash.settledAt - hash.at : 0,
    render: render.settledAt - render.at,
    scheduled: schedule.at - render.settledAt,
    started: start.at - schedule.at,
    webCpu: used.web,
    uiCpu: used.ui,
    audioSeconds: schedule.endAt - schedule.startAt,
  };
}

async function measure(workers, home, file) {
  if (shim) {
    home.env.LD_PRELOAD = shim;
    home.env.OVREL_BENCH_PROCESSORS = String(workers);
  }
  const app = await startApp({ program: testBinary, home, args: [file], sound: true });
  try {
    await waitForReader(app);
    await settled(app);
    await watchReadAloud(app);
    await app.browser.executeAsync((done) =>
      import("/assets/read-aloud-probe.js").then((probe) => {
        window.__benchSteps = probe.timeReadAloudSteps({ player: ["playDownloaded", "beginSession"], coordinator: ["play", "activateScheduler"] });
        done();
      }),
    );
    await inPage(app, () =>
      window.addEventListener("click", (event) => {
        if (event.target.closest?.('button[aria-label="Read aloud"]')) window.__benchClickAt = performance.now();
      }, true),
    );
    // A reader presses the button a moment after the book has opened, when the
    // reader has warmed what it warms ahead (the audio output, a second after).
    await new Promise((resolve) => setTimeout(resolve, 3_000));
    const cpu = startCpuSampler(app.pid());
    // Not in the median: the run's first audio output and the first session's code paths.
    const first = await once(app, cpu);
    console.error(`${workers} workers, first click: ${JSON.stringify(first, (_, v) => (typeof v === "number" ? Math.round(v) : v))}`);
    const results = [];
    for (let i = 0; i < runs; ++i) {
      results.push(await once(app, cpu));
      console.error(`${workers} workers, run ${i + 1}: ${JSON.stringify(results.at(-1), (_, v) => (typeof v === "number" ? Math.round(v) : v))}`);
    }
    cpu.stop();
    return { first, results };
  } finally {
    await app.stop({ keepHome: true });
  }
}

const server = await startLoopbackServer();
const home = makeHome();
const lines = [];
const say = (line) => {
  lines.push(line);
  console.log(line);
};
try {
  installKorvexModel(home, "default", SPEECH_FRAMES);
  const file = join(home.root, "first-audio.epub");
  writeFileSync(file, makeEpub({ title: "First Audio", chapters: [{ title: "One", body: `<p>${CALIBRATION_SENTENCE}</p>` }] }));
  say(`read-aloud first audio (ms, median of ${runs}; default-shaped model, warm engine, empty render cache)`);
  // "interface": the total less the render call, what the page and the IPC
  // add to the engine's work (the render call varies most with the machine's
  // load). Then the phases, one after the other: the click until the session
  // starts (the page's sentences found, the session and its queue made;
  // within it "(handler)" is the click's own work in the player, "(begin)"
  // finding the sentences, "(queue)" the session and its audio queue,
  // "(context)" the audio context's constructor); "output", starting the audio
  // output, which the player leaves until the first render is asked for, so
  // that it overlaps the render (not a phase in the row); until the active id
  // is asked for; the active id's call; until the render is asked for
  // ("(key)": the render key's call, asked beside the active id); the render
  // call (the back end: the engine and the command); its answer until the
  // audio is scheduled; until it starts. Each repetition's line in the log
  // also gives the sentence's length in seconds ("audioSeconds"). Last, the
  // CPU time used from the click to the first audio by the web view's page
  // process ("web-cpu", all its threads) and by the app's main thread
  // ("ui-cpu"): work that competes with the engine for the same cores.
  const columns = [
    ["interface", "interface"],
    ["session", "session"],
    ["handler", "(handler)"],
    ["begin", "(begin)"],
    ["coordinator", "(queue)"],
    ["audioContext", "(context)"],
    ["output", "output"],
    ["activeIdAsked", "to-id"],
    ["activeId", "active-id"],
    ["renderAsked", "to-render"],
    ["renderSpec", "(key)"],
    ["render", "render-call"],
    ["scheduled", "scheduled"],
    ["started", "started"],
    ["webCpu", "web-cpu"],
    ["uiCpu", "ui-cpu"],
  ];
  say(`workers  total  [min-max]      ${columns.map(([, name]) => name.padStart(11)).join(" ")}  load at start / end`);
  for (const workers of workerCounts) {
    const startLoad = load();
    const { first, results } = await measure(workers, home, file);
    const m = (key) => median(results.map((r) => r[key])).toFixed(0);
    const totals = results.map((r) => r.total);
    say(
      `${String(workers).padEnd(8)} ${m("total").padStart(5)}  [${Math.min(...totals).toFixed(0)}-${Math.max(...totals).toFixed(0)}]`.padEnd(31) +
        `${columns.map(([key]) => m(key).padStart(11)).join(" ")}  ${startLoad} / ${load()}`,
    );
    say(`         every total: ${totals.map((t) => t.toFixed(0)).join(" ")}; the run's first click (not in the median): ${first.total.toFixed(0)}, output ${first.output.toFixed(0)}`);
  }
  mkdirSync(join(repoRoot, "build/bench"), { recursive: true });
  writeFileSync(out, `${lines.join("\n")}\n`);
} finally {
  home.remove();
  await server.close();
}
