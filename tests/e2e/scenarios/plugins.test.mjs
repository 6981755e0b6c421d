// The shell's plugins and the capability check, in the real window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { identifier, makeHome, repoRoot, startApp } from "../lib/app.mjs";

const dropSource = join(repoRoot, "build/tests/plugins/e2e_drop_source");
const clipboardReader = join(repoRoot, "build/tests/plugins/e2e_clipboard");

// A binary reply as a list of numbers (WebDriver cannot carry an ArrayBuffer).
const invokeBytes = (app, cmd, args) =>
  app.browser.executeAsync(
    (cmd, args, done) =>
      window.__OVREL_IPC__.invoke(cmd, args).then(
        (buffer) => done({ ok: true, value: Array.from(new Uint8Array(buffer)) }),
        (reason) => done({ ok: false, reason }),
      ),
    cmd,
    args,
  );

describe("files and refusals", () => {
  let app;
  before(async () => (app = await startApp()));
  after(() => app.stop());

  test("write_file then read_file gives back the same bytes, stored under the data folder", async () => {
    const bytes = Array.from({ length: 1024 }, (_, i) => (i * 37) % 256);
    const data = { baseDir: "AppData" };
    assert.deepEqual(await app.invoke("plugin:fs|mkdir", { path: "e2e", options: { ...data, recursive: true } }), { ok: true, value: null });
    assert.deepEqual(await app.invoke("plugin:fs|write_file", { path: "e2e/bytes.bin", data: bytes, options: data }), { ok: true, value: null });
    assert.deepEqual(await invokeBytes(app, "plugin:fs|read_file", { path: "e2e/bytes.bin", options: data }), { ok: true, value: bytes });
    assert.deepEqual([...readFileSync(join(app.home.data, identifier, "e2e/bytes.bin"))], bytes);
  });

  test("paths outside the application's folders and the web view's own data are refused", async () => {
    const webViewData = join(app.home.data, identifier, "EBWebView");
    for (const [cmd, args] of [
      ["plugin:fs|read_file", { path: "/etc/hostname" }],
      ["plugin:fs|read_file", { path: "../../../../etc/hostname", options: { baseDir: "AppData" } }],
      ["plugin:fs|read_dir", { path: webViewData }],
      ["plugin:fs|write_file", { path: join(webViewData, "Cookies"), data: [1] }],
    ]) {
      const reply = await app.invoke(cmd, args);
      assert.equal(reply.ok, false, `${cmd} ${JSON.stringify(args)}`);
      assert.match(reply.reason, /^forbidden path: /);
    }
    assert.deepEqual(await app.invoke("plugin:fs|stat", { path: "/" }), {
      ok: false,
      reason: "Command plugin:fs|stat not allowed by the application's capabilities",
      type: "string",
    });
    assert.deepEqual(await app.invoke("plugin:device-layout|get_layout"), {
      ok: false,
      reason: "plugin device-layout has no command get_layout",
      type: "string",
    });
    assert.deepEqual(await app.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }), {
      ok: false,
      reason: "url not allowed by the opener's scope: file:///etc/passwd",
      type: "string",
    });
  });

  test("the platform and the application's name and version", async () => {
    assert.deepEqual(await app.invoke("plugin:os|platform"), { ok: true, value: "linux" });
    assert.deepEqual(await app.invoke("plugin:app|name"), { ok: true, value: "Ovrel" });
    assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.1.58" });
  });

  test("text written to the clipboard can be pasted by another program", async (t) => {
    if (!existsSync(clipboardReader)) return t.skip("build the clipboard reader first");
    const caption = "“It is a capital mistake to theorize before one has data.” — A Scandal in Bohemia";
    assert.deepEqual(await app.invoke("plugin:clipboard-manager|write_text", { text: caption }), { ok: true, value: null });
    const pasted = spawnSync(clipboardReader, { encoding: "utf8", timeout: 10_000 });
    assert.equal(pasted.status, 0, pasted.stderr);
    assert.equal(pasted.stdout, caption);
  });

  test("a file dropped on the window arrives as a drop event with its absolute path", async (t) => {
    assert.ok(existsSync(dropSource), "the drag source is built with the tests (make build)");
    const book = join(app.home.root, "Dropped Book.epub");
    writeFileSync(book, "not really a book");
    await app.browser.executeAsync((done) => {
      window.__drops = [];
      window.__OVREL_IPC__.listen("drag-drop", (e) => window.__drops.push(e.payload)).then(() => done());
    });
    const { x, y, width, height } = app.geometry();
    const dropped = spawnSync(dropSource, [String(x + width / 2), String(y + height / 2), book], { encoding: "utf8", timeout: 30_000 });
    assert.equal(dropped.status, 0, dropped.stderr);
    await app.browser.waitUntil(() => app.browser.execute(() => window.__drops.length > 0), { timeout: 10_000 });
    const [drop] = await app.browser.execute(() => window.__drops);
    assert.equal(drop.type, "drop");
    assert.deepEqual(drop.paths, [book]);
  });
});

describe("the key-value store", () => {
  test("keeps a value across a restart of the app", async () => {
    const home = makeHome();
    let app = await startApp({ home });
    try {
      const rid = (await app.invoke("plugin:store|load", { path: "settings.json" })).value;
      assert.equal(typeof rid, "number");
      assert.deepEqual(await app.invoke("plugin:store|set", { rid, key: "sidebarWidth", value: 312 }), { ok: true, value: null });
      assert.deepEqual(await app.invoke("plugin:store|save", { rid }), { ok: true, value: null });
    } finally {
      await app.stop({ keepHome: true });
    }
    assert.deepEqual(JSON.parse(readFileSync(join(home.data, identifier, "settings.json"), "utf8")), { sidebarWidth: 312 });
    app = await startApp({ home });
    try {
      const rid = (await app.invoke("plugin:store|load", { path: "settings.json" })).value;
      assert.deepEqual(await app.invoke("plugin:store|get", { rid, key: "sidebarWidth" }), { ok: true, value: [312, true] });
    } finally {
      await app.stop();
    }
  });
});
