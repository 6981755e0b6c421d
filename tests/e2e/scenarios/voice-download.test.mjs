// Downloading a voice from the page: download_tts_models, against the test
// build's voice address on the loopback server, delivers its progress events
// to the page, checks every file against the published table, and leaves a
// voice that reads a sentence. The storage tray then names it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { screenshot } from "../lib/frame.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";
import { setWindowWidth } from "../lib/reader.mjs";
import { korvexFiles, korvexFolder, korvexRoutes, modelsRoot } from "../lib/voice-models.mjs";

describe("downloading a voice", () => {
  const files = korvexFiles();
  const total = [...files.values()].reduce((sum, bytes) => sum + bytes.length, 0);
  const home = makeHome();
  let server;
  let app;
  // The loopback port is shared by every end-to-end run on the machine: wait our turn.
  before(async () => {
    server = await startLoopbackServer({ handle: korvexRoutes(files), waitMs: 500_000 });
    app = await startApp({ program: testBinary, home });
  }, { timeout: 560_000 });
  after(async () => {
    await app?.stop();
    await server?.close();
  });

  test("a voice downloaded from the page reports its progress there and reads a sentence", async () => {
    const { browser } = app;
    await browser.setTimeout({ script: 120_000 });
    const reply = await browser.executeAsync((done) => {
      window.__voiceEvents = [];
      window.__OVREL_IPC__
        .listen("tts-download-progress", (event) => window.__voiceEvents.push(event.payload))
        .then(() => import("/assets/commands.js"))
        .then(({ invoke }) => invoke("download_tts_models"))
        .then((value) => done({ value }), (error) => done({ error: String(error) }));
    });
    assert.deepEqual(reply, { value: null });
    await browser.waitUntil(() => browser.execute(() => window.__voiceEvents.some((e) => e.status === "ready")), {
      timeout: 10_000,
      timeoutMsg: "the page never heard the ready event",
    });
    const events = await browser.execute(() => window.__voiceEvents);
    // The members in the page's own order (the driver's transport does not keep it).
    const orders = await browser.execute(() => window.__voiceEvents.map((event) => Object.keys(event).join()));
    assert.deepEqual(new Set(orders), new Set(["file,downloaded,total,percent,status"]));
    assert.deepEqual(events.at(-1), { file: "all", downloaded: 0, total: 0, percent: 100, status: "ready" });
    const progress = events.slice(0, -1);
    assert.ok(progress.length >= 5, `${progress.length} progress events`);
    for (const [k, event] of progress.entries()) {
      assert.equal(event.status, "downloading");
      assert.equal(event.total, total);
      assert.ok(files.has(event.file), event.file);
      if (k > 0) assert.ok(event.downloaded > progress[k - 1].downloaded, "the count grows");
    }
    assert.equal(progress.at(-1).downloaded, total);

    const fetched = server.requests.filter((r) => r.path.startsWith("/korvex/"));
    assert.deepEqual(fetched.map((r) => r.path), [...files.keys()].map((name) => `/korvex/${name}`));
    for (const request of fetched) assert.equal(request.headers["user-agent"], "ovrel-app/1.0");
    assert.deepEqual(readdirSync(join(modelsRoot(home), korvexFolder)).sort(), [...files.keys()].sort());
    assert.deepEqual(await app.invoke("check_tts_models", {}), { ok: true, value: true });

    // The new voice reads a sentence (the tiny model takes a few seconds).
    const packet = await browser.executeAsync((done) =>
      import("/assets/commands.js")
        .then(async ({ invoke }) => {
          const id = await invoke("set_active_tts_id", { id: 1 });
          const bytes = await invoke("render_tts_sentence", { text: "Hello there.", requestId: id, renderToken: 1 });
          const view = new DataView(bytes);
          done({ size: bytes.byteLength, version: view.getUint8(0), rate: view.getUint32(9, true), count: view.getUint32(13, true) });
        })
        .catch((error) => done({ error: String(error) })),
    );
    assert.equal(packet.error, undefined);
    assert.equal(packet.version, 2);
    assert.ok(packet.rate > 0 && packet.count > 0, JSON.stringify(packet));
    assert.equal(packet.size, 18 + 2 * packet.count);

    await setWindowWidth(app, 1180);
    await browser.$(".rail-navigation").$("button=Settings").click();
    await browser.$('aside[aria-label="Preview"]').waitForExist({ timeout: 10_000 });
    await browser.$("button.settings-link=Storage").click();
    const sentence = () => browser.execute(() => document.querySelector(".settings-tray-sentence")?.textContent ?? "");
    await browser.waitUntil(async () => /downloaded on this/.test(await sentence()), {
      timeout: 10_000,
      timeoutMsg: "the storage tray never answered",
    });
    assert.equal(await sentence(), "Korvex is downloaded on this device.");
    await browser.$(".settings-tray-sentence").waitForDisplayed({ timeout: 5_000 });
    await screenshot(app, "voice-download");
  });
});
