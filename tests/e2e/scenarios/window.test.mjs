// The window `main`, its page and the bridge, in the real app.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { repoRoot, readJson, startApp, writeJson } from "../lib/app.mjs";

describe("the window main", () => {
  let app;
  before(async () => (app = await startApp()));
  after(() => app.stop());

  test("opens at 1280×720, centred on a 1366×768 screen, showing the served page", async () => {
    assert.deepEqual(app.geometry(), { width: 1280, height: 720, x: 43, y: 24 });
    assert.equal(await app.browser.getTitle(), "Ovrel");
    assert.equal(await app.browser.getUrl(), "app://localhost/index.html");
    // A picture of the screen for people to look at (build/e2e/window.png), once the page has painted.
    await app.browser.executeAsync((done) => {
      const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 200)));
      document.readyState === "complete" ? painted() : addEventListener("load", painted);
    });
    execFileSync("import", ["-window", "root", join(repoRoot, "build/e2e/window.png")]);
  });

  test("the application origin is a secure context", async () => {
    const seen = await app.browser.execute(() => ({
      secure: window.isSecureContext,
      origin: location.origin,
      uuid: typeof crypto.randomUUID(),
      subtle: typeof crypto.subtle.digest,
    }));
    assert.deepEqual(seen, { secure: true, origin: "app://localhost", uuid: "string", subtle: "function" });
  });

  test("an unknown command rejects with the plain message", async () => {
    assert.deepEqual(await app.invoke("nope"), { ok: false, reason: "Command nope not found", type: "string" });
  });

  test("a command answers through the bridge", async () => {
    assert.deepEqual(await app.invoke("take_pending_external_epub_paths"), { ok: true, value: [] });
  });

  test("an iframe has no bridge and its calls are refused", async () => {
    const seen = await app.browser.executeAsync(async (done) => {
      const frame = document.createElement("iframe");
      frame.srcdoc = "<p>section</p>";
      await new Promise((loaded) => {
        frame.onload = loaded;
        document.body.append(frame);
      });
      const response = await frame.contentWindow.fetch("ipc://localhost/take_pending_external_epub_paths", {
        method: "POST",
        body: "{}",
        headers: { "Content-Type": "application/json" },
      });
      done({ bridge: typeof frame.contentWindow.__OVREL_IPC__, status: response.status, text: await response.text() });
    });
    assert.deepEqual(seen, {
      bridge: "undefined",
      status: 403,
      text: "IPC call refused: not from the application page",
    });
  });

  test("the deep-link scheme is registered with the desktop", async () => {
    const query = () =>
      execFileSync("xdg-mime", ["query", "default", "x-scheme-handler/ovrel"], { env: app.home.env }).toString().trim();
    for (let i = 0; i < 50 && query() !== "com.quendral.desktop"; ++i) await new Promise((r) => setTimeout(r, 100));
    assert.equal(query(), "com.quendral.desktop");
  });
});

describe("the window state", () => {
  const saved = (placement) => (home) =>
    writeJson(join(home.appConfig, ".window-state.json"), {
      main: { width: 900, height: 600, x: 100, y: 80, maximized: false, visible: false, decorated: true, fullscreen: false, ...placement },
    });

  test("an edited state of 900×600 is restored, and shown although saved hidden", async () => {
    const app = await startApp({ before: saved({}) });
    try {
      assert.deepEqual(app.geometry(), { width: 900, height: 600, x: 100, y: 80 });
      assert.equal(await app.browser.execute(() => document.visibilityState), "visible");
    } finally {
      await app.stop();
    }
  });

  test("a position on no monitor is dropped for the centre; closing saves the state", async () => {
    const app = await startApp({ before: saved({ x: 5000, y: 80 }) });
    try {
      assert.deepEqual(app.geometry(), { width: 900, height: 600, x: 233, y: 84 });
    } finally {
      await app.stop({ keepHome: true });
    }
    const state = readJson(join(app.home.appConfig, ".window-state.json")).main;
    app.home.remove();
    assert.deepEqual([state.width, state.height, state.x, state.y, state.visible], [900, 600, 233, 84, true]);
  });
});
