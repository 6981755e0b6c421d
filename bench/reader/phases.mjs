// Where the time from launch to the first page goes: launches the app with a
// book it already has (the book opens at its saved position), as the opening
// benchmark does, and reads the interface's startup marks (`markStartup`),
// the page's own timings and the start times of the processes.
//   xvfb-run -a -s "-screen 0 1366x768x24" node bench/reader/phases.mjs [runs] [book.epub]
// Runs under WebDriver (the end-to-end harness), so the absolute times are a
// little above what the pixel benchmark (run.sh) sees; the phases are what it
// is for. Unit: milliseconds from the app's process start; the median per phase.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { makeHome, repoRoot, startApp } from "../../tests/e2e/lib/app.mjs";

const runs = Number(process.argv[2] ?? 5);
const book = resolve(process.argv[3] ?? join(repoRoot, "web/public/books/the-adventures-of-sherlock-holmes.epub"));
const PAINTED = "ovrel:reader-page-painted";

const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"]).toString());
const bootSeconds = Number(/^btime (\d+)/m.exec(readFileSync("/proc/stat", "utf8"))[1]);
/** When a process started, in milliseconds since the epoch (the kernel counts in clock ticks). */
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (bootSeconds + Number(fields[19]) / ticksPerSecond) * 1000;
}
/** The children of a process whose name starts with `name` (the kernel keeps 15 characters of it). */
const children = (pid, name) => {
  const found = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    for (const child of readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/).filter(Boolean)) {
      if (name.startsWith(readFileSync(`/proc/${child}/comm`, "utf8").trim())) found.push(Number(child));
    }
  }
  return found;
};

async function launch(home) {
  const app = await startApp({ args: [book], home });
  try {
    await app.browser
      .waitUntil(() => app.browser.execute((name) => performance.getEntriesByName(name).length > 0, PAINTED), {
        timeout: 120_000,
        interval: 100,
      })
      .catch(async (error) => {
        const marks = await app.browser.execute(() => performance.getEntriesByType("mark").map((m) => m.name));
        throw new Error(`the first page was not painted; marks so far: ${marks.join(", ")}`, { cause: error });
      });
    const page = await app.browser.execute(() => ({
      origin: performance.timeOrigin,
      marks: performance.getEntriesByType("mark").map(({ name, startTime }) => ({ name, at: startTime })),
      navigation: performance.getEntriesByType("navigation").map((n) => ({
        responseEnd: n.responseEnd,
        domInteractive: n.domInteractive,
        domContentLoaded: n.domContentLoadedEventEnd,
      }))[0],
      scripts: performance
        .getEntriesByType("resource")
        .filter((r) => r.initiatorType === "script" || r.name.endsWith(".js"))
        .map((r) => ({ name: r.name, start: r.startTime, end: r.responseEnd })),
    }));
    const appStart = startedAt(app.pid());
    const webStart = children(app.pid(), "WebKitWebProcess").map(startedAt).sort((a, b) => a - b)[0];
    const fromStart = (pageMs) => page.origin + pageMs - appStart;
    const phases = { "web process started": webStart - appStart, "page navigation started": fromStart(0) };
    if (page.navigation) {
      phases["page document received"] = fromStart(page.navigation.responseEnd);
      phases["page DOM content loaded"] = fromStart(page.navigation.domContentLoaded);
    }
    const main = page.scripts.filter((s) => /\/assets\/index[^/]*\.js$/.test(s.name))[0];
    if (main) phases["interface script received"] = fromStart(main.end);
    for (const mark of page.marks) {
      const name = mark.name.replace(/^ovrel:/, "");
      if (!(name in phases)) phases[name] = fromStart(mark.at);
    }
    return phases;
  } finally {
    await app.stop({ keepHome: true });
  }
}

const home = makeHome();
try {
  await launch(home); // imports the book; later launches find the copy and its saved position
  const all = [];
  for (let i = 0; i < runs; ++i) {
    all.push(await launch(home));
    process.stderr.write(".");
  }
  process.stderr.write("\n");
  const names = [...new Set(all.flatMap((phases) => Object.keys(phases)))];
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const rows = names
    .map((name) => ({ name, ms: median(all.map((phases) => phases[name]).filter((v) => v !== undefined)) }))
    .sort((a, b) => a.ms - b.ms);
  console.log(`book: ${book}; runs: ${runs} (after one warm-up); load: ${readFileSync("/proc/loadavg", "utf8").trim()}`);
  let previous = 0;
  for (const { name, ms } of rows) {
    console.log(`${ms.toFixed(0).padStart(7)} ms  (+${(ms - previous).toFixed(0).padStart(5)})  ${name}`);
    previous = ms;
  }
} finally {
  home.remove();
}
