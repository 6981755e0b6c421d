// What the update flow refuses or shares, in the real window against a
// release server on 127.0.0.1: a package whose signature fails and an old,
// validly signed package offered under a newer label (each a toast, the
// installed program byte for byte as it was), two quick checks (one manifest
// request, one question) and an older release (no question).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bannerText, makeRelease, openAboutTray, screenshotWithToast, sha256, startInstalled, startReleaseServer } from "../lib/updates.mjs";
import { shows, testBinary } from "../lib/app.mjs";

let root;
let releases;
let signed;
let old;

before(async () => {
  root = mkdtempSync(join(tmpdir(), "ovrel-e2e-updates-"));
  signed = makeRelease(root);
  old = makeRelease(root, "0.1.50");
  releases = await startReleaseServer();
});

after(async () => {
  await releases?.server.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

const folder = (name) => {
  const path = join(root, name);
  mkdirSync(path);
  return path;
};

const spoiled = () => {
  const bytes = Buffer.from(signed.bytes);
  bytes[Math.floor(bytes.length / 2)] ^= 0x01;
  return bytes;
};

// Each refused after the user said yes: fetched: whether the package is
// downloaded first (a relabelled one is refused on its signature's word alone).
const refusals = [
  {
    name: "a package whose signature fails",
    shot: "update-failed",
    offer: () => ({ signature: signed.signature, bytes: spoiled() }),
    fetched: true,
  },
  {
    name: "an old, validly signed package offered as a newer release",
    shot: "update-relabelled",
    offer: () => ({ signature: old.signature, bytes: old.bytes }),
    fetched: false,
  },
];

for (const { name, shot, offer, fetched } of refusals) {
  test(`${name} is refused with a toast and the installed program stays byte for byte`, async () => {
    Object.assign(releases.release, { version: "0.2.0", ...offer() });
    const packageRequests = releases.seen().packageRequests;
    const { app, installed, questions } = await startInstalled(folder(shot), ["Yes"]);
    const { browser } = app;
    try {
      await screenshotWithToast(app, "Update download failed", shot);
      assert.equal(questions().length, 1);
      assert.equal(questions()[0].message, "Update available: 0.2.0\n\nWould you like to download and install it now?");
      assert.equal(sha256(installed.program), sha256(testBinary));
      assert.deepEqual(readdirSync(installed.folder), ["ovrel"]);
      assert.equal(await bannerText(browser), "");
      assert.equal(releases.seen().packageRequests, packageRequests + (fetched ? 1 : 0));
    } finally {
      await app.stop();
    }
  });
}

test("two quick checks make one manifest request and one question; an older release asks nothing", async () => {
  let answerManifest;
  Object.assign(releases.release, {
    version: "0.2.0",
    signature: signed.signature,
    bytes: signed.bytes,
    holdManifest: new Promise((done) => (answerManifest = done)),
  });
  const before = releases.manifestRequests();
  const { app, questions } = await startInstalled(folder("quick"), ["No"]);
  const { browser } = app;
  try {
    // The check at start waits for the manifest; the about tray's check joins it.
    await releases.server.waitFor(() => releases.manifestRequests() === before + 1, { what: "the check at start" });
    await openAboutTray(browser);
    await browser.$("button=Check for updates").click();
    await browser.$("button=Checking for updates…").waitForDisplayed({ timeout: 5_000 });
    releases.release.holdManifest = null;
    answerManifest();
    await shows(browser, "Update check finished");
    await browser.$("button=Check for updates").waitForDisplayed({ timeout: 5_000 });
    assert.equal(releases.manifestRequests(), before + 1);
    assert.equal(questions().length, 1);

    // An older release, however well signed, is not offered.
    releases.release.version = "0.1.50";
    await browser.$("button=Check for updates").click();
    await releases.server.waitFor(() => releases.manifestRequests() === before + 2, { what: "the second check" });
    await browser.$("button=Check for updates").waitForDisplayed({ timeout: 10_000 });
    assert.equal(questions().length, 1);
    assert.equal(await bannerText(browser), "");
  } finally {
    await app.stop();
  }
});
