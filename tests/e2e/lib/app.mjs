// Starts the real app for a scenario: fresh XDG folders and a fresh
// $XDG_RUNTIME_DIR in a temporary root, WebKitWebDriver on a free port, and a
// WebDriver session (webdriverio) that drives the app's window `main`.
// Scenarios run inside the display that run.sh starts (lib/isolated.sh).
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, rmSync, writeFileSync, readFileSync, readdirSync, existsSync } from "node:fs";
import { randomUUID } from "node:crypto";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { remote } from "webdriverio";

export const repoRoot = resolve(import.meta.dirname, "../../..");
export const binary = process.env.OVREL_BINARY ?? join(repoRoot, "build/src/ovrel");
// The test build (run.sh makes it): every outside endpoint of its settings
// (lib/settings.json) at 127.0.0.1, see lib/loopback.mjs.
export const testBinary = process.env.OVREL_TEST_BINARY ?? join(repoRoot, "build/test-app/ovrel");
export const identifier = "com.quendral";

async function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

/**
 * WebKit's driver answers a find with "stale element reference" when the node
 * its query matched left the document before the driver made a handle for it
 * (the page re-rendered mid-find). The node is gone either way, so the find is
 * asked again and answers for the page as it is now.
 */
async function findAgainIfStale(find, ...args) {
  for (let attempt = 1; ; ++attempt) {
    try {
      return await find(...args);
    } catch (error) {
      if (error?.name !== "stale element reference" || attempt === 5) throw error;
    }
  }
}

function findAgainOnStaleNodes(browser) {
  for (const name of ["findElement", "findElements"]) browser.overwriteCommand(name, findAgainIfStale);
  for (const name of ["findElementFromElement", "findElementsFromElement"]) browser.overwriteCommand(name, findAgainIfStale, true);
}

/** A temporary home for one app: its XDG folders and environment. */
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "ovrel-e2e-"));
  const dirs = {
    root,
    config: join(root, "config"),
    data: join(root, "data"),
    cache: join(root, "cache"),
    runtime: join(root, "runtime"),
  };
  for (const dir of [dirs.config, dirs.data, dirs.cache, dirs.runtime]) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
  };
  return {
    ...dirs,
    env,
    appConfig: join(dirs.config, identifier),
    socket: join(dirs.runtime, `${identifier}.sock`),
    /** Removes the home; call it once no process uses it (stop() waits for that). */
    remove: () => {
      const users = processesWith("XDG_RUNTIME_DIR", dirs.runtime);
      if (users.length) throw new Error(`processes ${users.join(", ")} still use ${root}`);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * The processes whose environment holds `name=value`. The web view's own
 * processes outlive the app for a moment and keep writing into its folders
 * (the shader cache); they leave the app's process tree when it ends, so they
 * are found by the environment they inherit.
 */
export function processesWith(name, value) {
  const marker = `${name}=${value}`;
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let environ;
    try {
      environ = readFileSync(`/proc/${entry}/environ`, "latin1");
    } catch {
      continue; // gone meanwhile
    }
    if (environ.split("\0").includes(marker)) found.push(Number(entry));
  }
  return found;
}

/** Waits until no process holds `name=value`; ends any that linger past `timeoutMs`. */
async function waitForProcessesWith(name, value, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (processesWith(name, value).length && Date.now() < end) await sleep(50);
  const lingering = processesWith(name, value);
  for (const pid of lingering) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  for (let i = 0; i < 100 && processesWith(name, value).length; ++i) await sleep(50);
  const left = processesWith(name, value);
  if (left.length) throw new Error(`processes ${left.join(", ")} did not end`);
}

/**
 * Starts the app under WebKitWebDriver. Options: `args` (launch arguments),
 * `home` (from makeHome, to reuse folders), `before(home)` (runs before the
 * start, e.g. to write a saved window state), `program` (the executable:
 * `binary` or `testBinary`), `sound` (the run's null-sink sound server, see run.sh).
 */
export async function startApp({ args = [], home = makeHome(), before, program = binary, sound = false } = {}) {
  if (!existsSync(program)) throw new Error(`no app at ${program}: build it first`);
  if (sound && process.env.OVREL_E2E_PULSE_SERVER) home.env.PULSE_SERVER = process.env.OVREL_E2E_PULSE_SERVER;
  before?.(home);
  const port = await freePort();
  // Marks the driver, the app and the web view's processes as this start's own.
  const mark = randomUUID();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...home.env, OVREL_E2E_START: mark },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let driverLog = "";
  driver.stderr.on("data", (chunk) => (driverLog += chunk));
  let browser;
  for (let attempt = 0; !browser; ++attempt) {
    try {
      browser = await remote({
        hostname: "127.0.0.1",
        port,
        logLevel: "silent",
        connectionRetryCount: 0,
        capabilities: {
          "wdio:enforceWebDriverClassic": true,
          "webkitgtk:browserOptions": { binary: program, args: ["--automation", ...args] },
        },
      });
    } catch (error) {
      if (attempt > 50) throw new Error(`no WebDriver session: ${error.message}\n${driverLog}`);
      await sleep(100);
    }
  }
  findAgainOnStaleNodes(browser);
  const app = {
    browser,
    home,
    driver,
    /** In the environment of the driver, the app and the web view's processes: OVREL_E2E_START=<mark>. */
    mark,
    /** The app's process id (WebKitWebDriver's child). */
    pid: () => Number(execFileSync("pgrep", ["-P", String(driver.pid), "-x", "ovrel"]).toString().trim().split("\n")[0]),
    /** Waits until the page has its bridge. */
    ready: () => browser.waitUntil(() => browser.execute(() => Boolean(window.__OVREL_IPC__)), { timeout: 10_000 }),
    /** invoke() in the page: {ok, value} or {ok: false, reason, type}. */
    invoke: (cmd, args = {}) =>
      browser.executeAsync(
        (cmd, args, done) =>
          window.__OVREL_IPC__.invoke(cmd, args).then(
            (value) => done({ ok: true, value }),
            (reason) => done({ ok: false, reason, type: typeof reason }),
          ),
        cmd,
        args,
      ),
    /** The X window of `main`: {width, height, x, y} from xwininfo. */
    geometry: () => {
      const info = execFileSync("xwininfo", ["-name", "Ovrel"]).toString();
      const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
      return { width: field("Width"), height: field("Height"), x: field("Absolute upper-left X"), y: field("Absolute upper-left Y") };
    },
    /** Runs the program again with the same environment: {code, ms, stderr}. */
    launchAgain: (launchArgs = [], { env = home.env, timeoutMs = 20_000 } = {}) =>
      new Promise((done) => {
        const started = Date.now();
        const child = spawn(program, launchArgs, { env, stdio: ["ignore", "ignore", "pipe"] });
        let stderr = "";
        child.stderr.on("data", (chunk) => (stderr += chunk));
        const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
        child.on("exit", (code, signal) => {
          clearTimeout(timer);
          done({ code, signal, ms: Date.now() - started, stderr });
        });
      }),
    /**
     * Ends the session (closing the window ends the app) and the driver, and
     * waits for every process of the home (web processes too) to be gone.
     */
    stop: async ({ keepHome = false } = {}) => {
      await browser.deleteSession().catch(() => {});
      const pid = app.pid();
      for (let i = 0; i < 100 && alive(pid); ++i) await sleep(50);
      if (alive(pid)) process.kill(pid, "SIGKILL");
      driver.kill("SIGTERM");
      // A driver ended by a signal before this (a crash) has no exit code but its signal, and has
      // sent its exit event already: waiting for that event would leave the file's test pending.
      const ended = () => driver.exitCode !== null || driver.signalCode !== null;
      await new Promise((done) => (ended() ? done() : driver.once("exit", done)));
      await waitForProcessesWith("OVREL_E2E_START", mark);
      if (!keepHome) home.remove();
    },
    /** What the app and the driver wrote to standard error so far. */
    log: () => driverLog,
  };
  await app.ready();
  const pid = app.pid();
  app.pid = () => pid;
  return app;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export function readJson(path) {
  return JSON.parse(readFileSync(path, "utf8"));
}

export function writeJson(path, value) {
  mkdirSync(resolve(path, ".."), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2));
}

/**
 * Waits until the window's rendered text holds `text`. The page's own
 * innerText, not WebDriver's element text: on a busy machine WebDriver's idea
 * of what is shown can leave out a re-rendered part of the page for seconds.
 */
export const shows = (browser, text, timeout = 15_000, timeoutMsg = `the window never showed "${text}"`) =>
  browser.waitUntil(() => browser.execute((text) => document.body.innerText.includes(text), text), { timeout, timeoutMsg });

/**
 * Fonts ready, images decoded, finite animations done and two frames painted,
 * then the window as the X server shows it, in build/e2e/<name>.png. A capture
 * of the screen, not WebDriver's snapshot: without accelerated compositing
 * that snapshot waits for a presentation update that a still page never makes.
 */
export async function screenshot(app, name) {
  await app.browser.executeAsync(async (done) => {
    await document.fonts.ready;
    await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
    const ending = document.getAnimations().filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(ending.map((animation) => animation.finished.catch(() => {})));
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));
  });
  const { width, height, x, y } = app.geometry();
  execFileSync("import", ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "+repage", join(repoRoot, "build/e2e", `${name}.png`)]);
}
