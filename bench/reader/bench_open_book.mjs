// Opening a book: launch → first page painted, and the resident memory of the
// program with all its processes (web processes included) 5 s later, for
// Ovrel and for Foliate (Debian package `foliate`) opening the same EPUB.
//
// Needs the Debian packages foliate and x11-apps (xwd), besides the app build
// (OVREL_BINARY=<file> measures another build of the program).
// Unit: milliseconds and MiB. Run inside an X display (run.sh starts Xvfb):
//   bench/reader/run.sh [runs] [book.epub]
// Each program gets a fresh home (XDG folders), one warm-up launch that is not
// counted (first-run work, caches), then `runs` timed launches; the median is
// printed. "Painted" is the first screen capture from which on the screen
// already shows what it shows once everything has settled (30 s after the
// launch), so both programs are judged by the same rule, by pixels, from
// outside. The whole screen is compared, in tiles of 32 × 32 pixels: of the
// tiles that show anything when settled (text, pictures, controls: not one
// flat colour), 90 % must look as they do then. The whole screen, because a
// program may show its window's empty background where the other shows the
// page (Foliate shows the cover on the left half of its window); tiles and
// a margin, because a notice over the page (Ovrel's "Opened existing copy"
// toast, for 5 s) or a small animation is not the page. The settled and the
// first painted captures are kept in build/bench/ (PGM) for a look.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const root = resolve(import.meta.dirname, "../..");
const runs = Number(process.argv[2] ?? 3);
const book = resolve(process.argv[3] ?? join(root, "web/public/books/the-adventures-of-sherlock-holmes.epub"));
const SETTLE_MS = 30_000;
const MEMORY_AFTER_MS = 5_000;

const programs = [
  { name: "Ovrel", command: process.env.OVREL_BINARY ?? join(root, "build/src/ovrel"), args: (file) => [file] },
  { name: "Foliate", command: "/usr/bin/foliate", args: (file) => [file] },
];

function home() {
  const dir = mkdtempSync(join(tmpdir(), "ovrel-bench-"));
  const env = { ...process.env };
  for (const [key, sub] of [["XDG_CONFIG_HOME", "config"], ["XDG_DATA_HOME", "data"], ["XDG_CACHE_HOME", "cache"], ["XDG_STATE_HOME", "state"], ["XDG_RUNTIME_DIR", "runtime"]]) {
    mkdirSync(join(dir, sub), { recursive: true, mode: 0o700 });
    env[key] = join(dir, sub);
  }
  return { dir, env };
}

/** The process and all its descendants. */
function processTree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; ++i) {
    const taskDir = `/proc/${all[i]}/task`;
    if (!existsSync(taskDir)) continue;
    for (const task of readdirSync(taskDir)) {
      try {
        const children = readFileSync(join(taskDir, task, "children"), "utf8").trim();
        if (children) all.push(...children.split(/\s+/).map(Number));
      } catch {}
    }
  }
  return all;
}

/** Resident memory of the process tree: the plain sum (shared pages counted in every process) and the proportional sum. */
function residentMiB(pid) {
  let rss = 0;
  let pss = 0;
  for (const p of processTree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      rss += Number(/^Rss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch {}
  }
  return { mib: rss / 1024, pssMib: pss / 1024 };
}

const screen = () => {
  const line = execFileSync("xdpyinfo").toString().match(/dimensions:\s+(\d+)x(\d+)/);
  return { width: Number(line[1]), height: Number(line[2]) };
};

/** The screen as grey pixels, from an X window dump. */
function captureScreen({ width, height }) {
  const dump = dumpScreen();
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, dumpWidth, dumpHeight, bytesPerLine, colours] = [field(0), field(4), field(5), field(12), field(19)];
  if (dumpWidth !== width || dumpHeight !== height || bytesPerLine < width * 4) {
    throw new Error(`expected a 32-bit dump of the whole ${width}x${height} screen, got ${dumpWidth}x${dumpHeight}, ${bytesPerLine} bytes a line`);
  }
  const data = headerSize + colours * 12;
  const [w, h, left, top] = [width, height, 0, 0];
  const grey = Buffer.alloc(w * h);
  for (let y = 0; y < h; ++y) {
    const row = data + (top + y) * bytesPerLine + left * 4;
    for (let x = 0; x < w; ++x) {
      const p = row + x * 4;
      grey[y * w + x] = (dump[p] + dump[p + 1] + dump[p + 2]) / 3;
    }
  }
  return Object.assign(grey, { w, h });
}

const TILE = 32;
const GREY_STEP = 24;

/** The tiles of a capture, as lists of pixel offsets. */
function tiles({ w, h }) {
  const list = [];
  for (let top = 0; top < h; top += TILE) {
    for (let left = 0; left < w; left += TILE) {
      const offsets = [];
      for (let y = top; y < Math.min(top + TILE, h); ++y) for (let x = left; x < Math.min(left + TILE, w); ++x) offsets.push(y * w + x);
      list.push(offsets);
    }
  }
  return list;
}

/** The tiles that show something: not one flat colour. */
const contentTiles = (frame) =>
  tiles(frame).filter((offsets) => {
    let low = 255;
    let high = 0;
    for (const i of offsets) {
      low = Math.min(low, frame[i]);
      high = Math.max(high, frame[i]);
    }
    return high - low > GREY_STEP;
  });

/** The share of `content` tiles in which `frame` looks like `settled` (text anti-aliasing may differ a little). */
function settledShare(frame, settled, content) {
  let same = 0;
  for (const offsets of content) {
    let differing = 0;
    for (const i of offsets) if (Math.abs(frame[i] - settled[i]) > GREY_STEP) ++differing;
    if (differing <= offsets.length * 0.1) ++same;
  }
  return same / content.length;
}

/** An X window dump of the screen; a window that goes away during the dump fails it, so it is taken again. */
function dumpScreen() {
  for (let attempt = 0; ; ++attempt) {
    try {
      return execFileSync("xwd", ["-root", "-silent"], { maxBuffer: 64 << 20, stdio: ["ignore", "pipe", "ignore"] });
    } catch (error) {
      if (attempt >= 5) throw error;
    }
  }
}

async function launch(program, { dir, env }) {
  const size = screen();
  const started = performance.now();
  const child = spawn(program.command, program.args(book), { env, stdio: "ignore", cwd: dir });
  const frames = [];
  const memory = [];
  while (performance.now() - started < SETTLE_MS) {
    frames.push({ at: performance.now() - started, pixels: captureScreen(size) });
    if (memory.length === 0 || performance.now() - started - memory.at(-1).at > 500) {
      memory.push({ at: performance.now() - started, ...residentMiB(child.pid) });
    }
  }
  const settledFrame = captureScreen(size);
  const content = contentTiles(settledFrame);
  // The first frame from which every later one already shows the settled page.
  let first = frames.length;
  while (first > 0 && settledShare(frames[first - 1].pixels, settledFrame, content) >= 0.9) --first;
  mkdirSync(join(root, "build/bench"), { recursive: true });
  const keep = (name, frame) =>
    writeFileSync(join(root, "build/bench", `reader-${program.name.toLowerCase()}-${name}.pgm`), Buffer.concat([Buffer.from(`P5 ${frame.w} ${frame.h} 255\n`), frame]));
  keep("settled", settledFrame);
  if (first < frames.length) keep("painted", frames[first].pixels);
  const blank = content.length === 0;
  const paintedAt = first < frames.length && !blank ? frames[first].at : NaN;
  while (performance.now() - started < paintedAt + MEMORY_AFTER_MS) {
    memory.push({ at: performance.now() - started, ...residentMiB(child.pid) });
    await sleep(100);
  }
  const sample = memory.filter((m) => m.at >= paintedAt + MEMORY_AFTER_MS)[0] ?? memory.at(-1);
  for (const pid of processTree(child.pid).reverse()) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {}
  }
  await new Promise((done) => (child.exitCode !== null ? done() : child.once("exit", done)));
  await sleep(1_000);
  return { paintedMs: paintedAt, residentMiB: sample.mib, pssMiB: sample.pssMib, frameMs: SETTLE_MS / frames.length };
}

/** The median of the runs that painted (NaN: not painted within the settle time). */
const median = (values) => {
  const painted = values.filter((value) => !Number.isNaN(value)).sort((a, b) => a - b);
  return painted.length ? painted[Math.floor(painted.length / 2)] : NaN;
};

console.log(`book: ${book}`);
console.log(`screen: ${JSON.stringify(screen())}, runs: ${runs} (after one warm-up), cpus: ${execFileSync("nproc").toString().trim()}`);
const results = {};
for (const program of programs) {
  if (!existsSync(program.command)) {
    console.log(`${program.name}: not installed at ${program.command}`);
    continue;
  }
  const folders = home();
  try {
    await launch(program, folders);
    const timed = [];
    for (let i = 0; i < runs; ++i) timed.push(await launch(program, folders));
    results[program.name] = {
      paintedMs: median(timed.map((r) => r.paintedMs)),
      residentMiB: median(timed.map((r) => r.residentMiB)),
      pssMiB: median(timed.map((r) => r.pssMiB)),
    };
    console.log(
      `${program.name}: first page ${results[program.name].paintedMs.toFixed(0)} ms, resident ${results[program.name].residentMiB.toFixed(0)} MiB` +
        ` (proportional ${results[program.name].pssMiB.toFixed(0)} MiB)` +
        ` (runs: ${timed.map((r) => `${r.paintedMs.toFixed(0)} ms/${r.residentMiB.toFixed(0)} MiB`).join(", ")}; capture every ~${timed[0].frameMs.toFixed(0)} ms)`,
    );
  } catch (error) {
    console.log(`${program.name}: failed: ${error.stack}`);
  } finally {
    rmSync(folders.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 500 });
  }
}
if (results.Ovrel && results.Foliate) {
  console.log(`time ratio Ovrel/Foliate: ${(results.Ovrel.paintedMs / results.Foliate.paintedMs).toFixed(2)} (goal ≤ 0.5); Ovrel memory goal ≤ 500 MiB`);
}
