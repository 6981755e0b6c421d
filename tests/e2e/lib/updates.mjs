// Helpers of the update scenarios: the program installed in a folder of its
// own (a copy of the test build, which is what an update replaces), a signed
// release, and a release server on the test build's loopback port. Packages
// are signed with lib/update-signing.key (made by minisign), whose public
// half the test build's settings carry.
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { makeHome, readJson, repoRoot, startApp, testBinary } from "./app.mjs";
import { screenshot } from "./frame.mjs";
import { startLoopbackServer, testSettingsFile } from "./loopback.mjs";

const signingKey = join(import.meta.dirname, "update-signing.key");
const manifestPath = new URL(readJson(testSettingsFile).endpoints.updateManifest).pathname;
const packagePath = "/updates/ovrel-0.2.0-linux-x86_64.tar.gz";

export const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

/**
 * The release `version` (0.2.0 unless given) made in `root`: a .tar.gz whose
 * program only reports its version and arguments into
 * $OVREL_E2E_UPDATE_REPORT, with bulk that does not compress so the download
 * takes a while; and its minisign signature (Base64 of the .sig file, as the
 * manifest carries it), made by the release script, whose trusted comment
 * names the version and platform.
 */
export function makeRelease(root, version = "0.2.0") {
  const tree = join(root, `release-${version}`);
  mkdirSync(join(tree, "share"), { recursive: true });
  const script = `#!/bin/sh\nprintf "${version} %s\\n" "$*" > "$OVREL_E2E_UPDATE_REPORT"\n`;
  writeFileSync(join(tree, "ovrel"), script, { mode: 0o755 });
  writeFileSync(join(tree, "share/voices.bin"), randomBytes(384 * 1024));
  const archive = join(root, `release-${version}.tar.gz`);
  execFileSync("tar", ["-C", tree, "-czf", archive, "."]);
  execFileSync(join(repoRoot, "scripts/sign-release.sh"), [archive, version, signingKey], { stdio: "ignore" });
  return { script, bytes: readFileSync(archive), signature: readFileSync(`${archive}.minisig`).toString("base64") };
}

/**
 * Whether the request comes from a process whose environment holds `marker`
 * ("NAME=value"): the peer's socket is looked up in /proc. Test builds of
 * other runs on this machine ask the same port for updates; they must not be
 * offered this one.
 */
function fromProcessWith(request, marker) {
  const hex = (port) => port.toString(16).toUpperCase().padStart(4, "0");
  const peer = hex(request.socket.remotePort);
  const own = hex(request.socket.localPort);
  // The peer's own row: its local port, with this server's port at the other
  // end. The local port alone is not enough: other loopback connections (the
  // driver's, a closed one waiting out its time) may use the same number.
  const line = readFileSync("/proc/net/tcp", "utf8")
    .split("\n")
    .map((row) => row.trim().split(/\s+/))
    .find((fields) => fields[1]?.endsWith(`:${peer}`) && fields[2]?.endsWith(`:${own}`) && fields[9] !== "0");
  if (!line) return false;
  const socket = `socket:[${line[9]}]`;
  for (const pid of readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    let descriptors;
    try {
      descriptors = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of descriptors) {
      let target;
      try {
        target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        continue;
      }
      if (target !== socket) continue;
      try {
        return readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(marker);
      } catch {
        return false;
      }
    }
  }
  return false;
}

/** What the scenario's own apps carry in their environment; the release server answers only them. */
const clientMarker = `OVREL_E2E_UPDATE_CLIENT=${randomUUID()}`;

/**
 * The release server. `release` says what it offers: the version, the
 * signature and the package's bytes; `holdManifest` (a promise) holds the
 * manifest back; `pauseHalfway` stops the package's body halfway until
 * `resumeDownload()`. Apps other than the scenario's get no manifest.
 */
export async function startReleaseServer() {
  // What the server saw: the scenarios wait on the manifest requests, and a failure states all of it.
  const seen = { manifestRequests: 0, refusedManifestRequests: 0, packageRequests: 0, packageBytesSent: 0 };
  const release = { version: "0.2.0", signature: "", bytes: Buffer.alloc(0), holdManifest: null, pauseHalfway: false, resumeDownload: () => {} };
  const server = await startLoopbackServer({
    handle: (request, response, url) => {
      if (url.pathname === manifestPath) {
        if (!fromProcessWith(request, clientMarker)) {
          seen.refusedManifestRequests += 1;
          return false;
        }
        seen.manifestRequests += 1;
        const manifest = {
          version: release.version,
          notes: "Faster voices",
          pub_date: "2026-12-01T10:00:00Z",
          platforms: { "linux-x86_64": { url: `http://127.0.0.1:${server.port}${packagePath}`, signature: release.signature } },
        };
        const answer = () => response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(manifest));
        if (release.holdManifest) release.holdManifest.then(answer);
        else answer();
        return true;
      }
      if (url.pathname !== packagePath) return false;
      seen.packageRequests += 1;
      const bytes = release.bytes;
      const resumed = new Promise((done) => (release.resumeDownload = done));
      if (!release.pauseHalfway) release.resumeDownload();
      response.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": bytes.length });
      void (async () => {
        const piece = 32 * 1024;
        for (let at = 0; at < bytes.length && !response.destroyed; at += piece) {
          if (at >= bytes.length / 2) await resumed;
          response.write(bytes.subarray(at, at + piece));
          seen.packageBytesSent += Math.min(piece, bytes.length - at);
          await sleep(40);
        }
        response.end();
      })();
      return true;
    },
  });
  return {
    server,
    release,
    manifestRequests: () => seen.manifestRequests,
    seen: () => ({ ...seen }),
  };
}

/**
 * Installs a copy of the test build in `folder`/install and starts it with
 * scripted dialog answers: {app, installed: {folder, program}, files, questions()}.
 */
export async function startInstalled(folder, answers) {
  const installed = { folder: join(folder, "install") };
  mkdirSync(installed.folder, { recursive: true });
  installed.program = join(installed.folder, "ovrel");
  copyFileSync(testBinary, installed.program);
  chmodSync(installed.program, 0o755);
  const home = makeHome();
  const files = {
    answers: join(home.root, "answers.json"),
    dialogs: join(home.root, "dialogs.log"),
    report: join(home.root, "update-report.txt"),
  };
  writeFileSync(files.answers, JSON.stringify(answers));
  const [markerName, markerValue] = clientMarker.split("=");
  Object.assign(home.env, { [markerName]: markerValue, OVREL_TEST_DIALOG_ANSWERS: files.answers, OVREL_TEST_DIALOG_LOG: files.dialogs, OVREL_E2E_UPDATE_REPORT: files.report });
  const app = await startApp({ home, program: installed.program });
  /** The questions asked so far, as the dialog seam logged them. */
  const questions = () =>
    existsSync(files.dialogs)
      ? readFileSync(files.dialogs, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line))
      : [];
  return { app, installed, files, questions };
}

export const bannerText = (browser) => browser.execute(() => document.querySelector(".update-banner")?.textContent ?? "");

export async function openAboutTray(browser) {
  await browser.$(".rail-navigation").$("button=Settings").click();
  await browser.$("button.settings-link=About").click();
  await browser.$("button=Check for updates").waitForDisplayed({ timeout: 10_000 });
}

/**
 * Holds the toast that says `text` (the pointer on it pauses its dismissal)
 * and takes the window's picture once the toast is painted: the screen can
 * follow the page seconds later on a busy machine.
 */
export async function screenshotWithToast(app, text, name) {
  const rect = await app.browser.waitUntil(
    () =>
      app.browser.execute((text) => {
        const toasts = [...document.querySelectorAll('[data-testid="toast-container"] .toast')];
        return toasts.find((toast) => toast.textContent.includes(text))?.getBoundingClientRect().toJSON() ?? false;
      }, text),
    { timeout: 30_000, timeoutMsg: `no toast "${text}"` },
  );
  const { x, y, width, height } = rect;
  await app.browser.action("pointer").move({ x: Math.round(x + width / 2), y: Math.round(y + height / 2) }).perform();
  const file = join(repoRoot, "build/e2e", `${name}.png`);
  const crop = `${Math.floor(width)}x${Math.floor(height)}+${Math.round(x)}+${Math.round(y)}`;
  for (const until = Date.now() + 15_000; ; ) {
    await screenshot(app, name);
    // A painted toast (text on a card) is far from the even page behind it.
    const spread = Number(execFileSync("convert", [file, "-crop", crop, "-format", "%[fx:standard_deviation]", "info:-"]).toString());
    if (spread > 0.04) return;
    if (Date.now() > until) throw new Error(`the toast "${text}" never showed on the screen`);
    await sleep(250);
  }
}
