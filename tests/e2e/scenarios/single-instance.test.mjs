// Two real processes: later launches hand over to the running instance.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { startApp } from "../lib/app.mjs";

// Waits in the page for the first event of that name.
const nextEvent = (app, name) =>
  app.browser.executeAsync((name, done) => {
    window.__e2eEvents ??= {};
    const seen = window.__e2eEvents;
    if (!seen[name]) {
      seen[name] = [];
      window.__OVREL_IPC__.listen(name, (e) => seen[name].push(e.payload));
    }
    const started = Date.now();
    const poll = () => (seen[name].length ? done(seen[name].shift()) : Date.now() - started > 5000 ? done("no event") : setTimeout(poll, 20));
    poll();
  }, name);

const listenFor = (app, name) =>
  app.browser.executeAsync((name, done) => {
    window.__e2eEvents ??= {};
    window.__e2eEvents[name] = [];
    window.__OVREL_IPC__.listen(name, (e) => window.__e2eEvents[name].push(e.payload)).then(() => done());
  }, name);

// The interface itself takes the queued paths as soon as it has declared
// itself ready, and tells the user when one cannot be opened.
const OPEN_FAILED = "Failed to open EPUB from the system";
const failureToastShown = (app) =>
  app.browser.waitUntil(
    () => app.browser.execute((text) => document.querySelector('[data-testid="toast-container"]')?.textContent.includes(text), OPEN_FAILED),
    { timeout: 10_000, timeoutMsg: "the interface never reported the path" },
  );
const dismissToasts = (app) =>
  app.browser.execute(() => document.querySelectorAll('[aria-label="Dismiss toast"]').forEach((button) => button.click()));

describe("a second launch", () => {
  let app;
  before(async () => (app = await startApp()));
  after(() => app.stop());

  // Each test starts from an empty queue, whatever the one before left.
  const drainQueue = () => app.invoke("take_pending_external_epub_paths");

  test("hands y.epub to the running instance and exits 0", async () => {
    // Once the interface has settled (the starter book listed), so it is listening for hand-overs.
    await app.browser.$('.app-shell button[aria-label^="Open "]').waitForExist({ timeout: 20_000 });
    await drainQueue();
    const second = await app.launchAgain(["y.epub"]);
    assert.equal(second.code, 0, second.stderr);
    // The interface took y.epub from the queue (it names no file, so opening it fails).
    await failureToastShown(app);
    assert.deepEqual(await app.invoke("take_pending_external_epub_paths"), { ok: true, value: [] });
  });

  test("sends external-epub-open to listen once the interface is ready", async () => {
    await drainQueue();
    assert.deepEqual(await app.invoke("initialize_external_open_listener"), { ok: true, value: [] });
    await listenFor(app, "external-epub-open");
    await dismissToasts(app);
    await app.browser.waitUntil(() => app.browser.execute(() => !document.querySelector('[aria-label="Dismiss toast"]')));
    assert.equal((await app.launchAgain(["/books/z.epub", "notes.txt"])).code, 0);
    assert.equal(await nextEvent(app, "external-epub-open"), null);
    // The interface's own listener took /books/z.epub; notes.txt never entered the queue.
    await failureToastShown(app);
    assert.deepEqual(await app.invoke("take_pending_external_epub_paths"), { ok: true, value: [] });
  });

  test("passes a deep link to the page", async () => {
    await listenFor(app, "deep-link://new-url");
    assert.equal((await app.launchAgain(["ovrel://oauth?code=7"])).code, 0);
    assert.deepEqual(await nextEvent(app, "deep-link://new-url"), ["ovrel://oauth?code=7"]);
    assert.deepEqual(await app.invoke("plugin:deep-link|get_current"), { ok: true, value: ["ovrel://oauth?code=7"] });
  });

  test("gives up on a stopped instance after about 10 s and still exits 0", async () => {
    process.kill(app.pid(), "SIGSTOP");
    let second;
    try {
      second = await app.launchAgain(["w.epub"]);
    } finally {
      process.kill(app.pid(), "SIGCONT");
    }
    assert.equal(second.code, 0, second.stderr);
    assert.ok(second.ms >= 9900 && second.ms < 13000, `took ${second.ms} ms`);
    assert.match(second.stderr, /no answer from the running instance/);
  });

  test("refuses a connection from another user", { skip: process.getuid() !== 0 && "needs root" }, async () => {
    // Open the way to the socket, so that only the peer check stands against the intruder.
    for (const path of [app.home.root, app.home.runtime]) chmodSync(path, 0o711);
    chmodSync(app.home.socket, 0o666);
    const client = `
      const socket = require("net").connect(process.argv[1]);
      const body = Buffer.from(JSON.stringify({ cwd: "/", args: ["/usr/bin/ovrel", "intruder.epub"] }));
      const length = Buffer.alloc(4); length.writeUInt32LE(body.length);
      socket.on("connect", () => socket.write(Buffer.concat([length, body])));
      socket.on("data", () => { console.log("acknowledged"); process.exit(0); });
      socket.on("close", () => { console.log("refused"); process.exit(0); });
      socket.on("error", (e) => {
        // Closed by the instance before or while we wrote: refused as well.
        console.log(e.code === "EPIPE" || e.code === "ECONNRESET" ? "refused" : "error " + e.code);
        process.exit(0);
      });`;
    const run = spawnSync("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", process.execPath, "-e", client, app.home.socket], {
      encoding: "utf8",
      timeout: 10_000,
    });
    for (const path of [app.home.root, app.home.runtime]) chmodSync(path, 0o700);
    assert.equal(run.stdout.trim(), "refused", run.stderr);
    const queue = await app.invoke("take_pending_external_epub_paths");
    assert.ok(!queue.value.includes("intruder.epub"), JSON.stringify(queue));
  });
});
