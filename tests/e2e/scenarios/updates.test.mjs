// An update in the real window, against a release server on 127.0.0.1: the
// question, the download's progress, the "Update ready" banner (which stays
// when the restart is declined), and the restart into the new program.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshot } from "../lib/frame.mjs";
import { bannerText, makeRelease, openAboutTray, startInstalled, startReleaseServer } from "../lib/updates.mjs";

let root;
let releases;
let signed;

before(async () => {
  root = mkdtempSync(join(tmpdir(), "ovrel-e2e-updates-"));
  signed = makeRelease(root);
  releases = await startReleaseServer();
});

after(async () => {
  await releases?.server.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

test("a newer release is asked about, downloaded with progress, shown as ready, and the restart runs it", async () => {
  Object.assign(releases.release, { version: "0.2.0", signature: signed.signature, bytes: signed.bytes, pauseHalfway: true });
  const { app, installed, files, questions } = await startInstalled(root, ["Yes", "No"]);
  const { browser } = app;
  try {
    // The check at start: the question, then the download, held halfway.
    await browser
      .waitUntil(async () => /Downloading update\s*[1-9]\d*%/.test(await bannerText(browser)), {
        timeout: 20_000,
        timeoutMsg: "the banner never showed the download's progress",
      })
      .catch(async (error) => {
        // Which step stopped: the check, the question, the download or the page.
        const state = { banner: await bannerText(browser).catch(() => null), questions: questions(), ...releases.seen() };
        throw new Error(`${error.message}; ${JSON.stringify(state)}`);
      });
    await screenshot(app, "update-downloading");
    releases.release.resumeDownload();

    await browser.waitUntil(async () => /Update ready\s*v0\.2\.0/.test(await bannerText(browser)), {
      timeout: 20_000,
      timeoutMsg: "the banner never showed the ready update",
    });
    await browser.waitUntil(async () => questions().length === 2, { timeout: 10_000, timeoutMsg: "no restart question" });
    assert.deepEqual(
      questions().map(({ title, message, kind, buttons }) => ({ title, message, kind, buttons })),
      [
        {
          title: "App Update Available",
          message: "Update available: 0.2.0\n\nWould you like to download and install it now?",
          kind: "info",
          buttons: ["Yes", "No"],
        },
        {
          title: "Update Ready",
          message: "Update downloaded successfully!\n\nRestart the app now to apply the update?",
          kind: "info",
          buttons: ["Yes", "No"],
        },
      ],
    );
    // Declined: the banner stays, and the new program is in place.
    assert.match(await bannerText(browser), /Restart to install the latest version\./);
    await screenshot(app, "update-ready");
    assert.equal(readFileSync(installed.program, "utf8"), signed.script);
    assert.deepEqual(readdirSync(installed.folder).sort(), ["ovrel", "share"]);

    // Asked again from the about tray, "Yes" twice: the restart runs the installed program.
    writeFileSync(files.answers, JSON.stringify(["Yes", "Yes"]));
    releases.release.pauseHalfway = false;
    await openAboutTray(browser);
    await browser.$("button=Check for updates").click();
    await releases.server.waitFor(() => existsSync(files.report) && readFileSync(files.report, "utf8"), {
      timeoutMs: 30_000,
      what: "the new program's report",
    });
    assert.match(readFileSync(files.report, "utf8"), /^0\.2\.0 --automation/);
    assert.equal(questions().length, 4);
  } finally {
    await app.stop();
  }
});
