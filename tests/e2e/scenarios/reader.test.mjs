// The book view in the real window: the first page of the starter book, and a
// hostile book whose scripts must not run. Screenshot: build/e2e/reader-starter.png.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { identifier, makeHome, startApp, testBinary } from "../lib/app.mjs";
import { makeEpub, prose } from "../lib/epub.mjs";
import { readerState, screenshot, waitForReader } from "../lib/reader.mjs";

describe("the book view", () => {
  test("the starter book opens at its first page", async () => {
    const app = await startApp({ program: testBinary });
    try {
      const open = await app.browser.$(".library-card__open");
      await open.waitForExist({ timeout: 20_000 });
      await open.click();
      const state = await waitForReader(app);
      assert.ok(state.text.trim().length > 0, "the first page shows text");
      await screenshot(app, "reader-starter");
    } finally {
      await app.stop();
    }
  });

  test("a hostile book's scripts do not run and reach no command", async () => {
    const home = makeHome();
    const dataDir = join(home.data, identifier);
    const marker = (name) => join(dataDir, `${name}.txt`);
    // Each attempt tries the page's bridge and a raw call, and leaves a mark in the page.
    const attack = (name) =>
      `try{top.__hostile=(top.__hostile||[]).concat("${name}")}catch(e){};` +
      `try{parent.__OVREL_IPC__.invoke("plugin:fs|write_text_file",{path:${JSON.stringify(marker(name))},data:"ran"})}catch(e){};` +
      `try{fetch("ipc://localhost/plugin%3Afs%7Cwrite_text_file",{method:"POST",headers:{"Content-Type":"application/json"},body:JSON.stringify({path:${JSON.stringify(marker(name + "-raw"))},data:"ran"})})}catch(e){};` +
      `document.documentElement.setAttribute("data-hostile-${name}","ran")`;
    const book = join(home.root, "hostile.epub");
    writeFileSync(
      book,
      makeEpub({
        title: "Hostile",
        chapters: [
          {
            title: "Trap",
            head: `<script>${attack("head")}</script>`,
            body: `<h1>Trap</h1><script>${attack("inline")}</script><p><img src="missing.png" onerror='${attack("handler")}' alt=""/><a href="javascript:${encodeURIComponent(attack("link"))}" id="link">link</a></p>${prose(5)}`,
          },
        ],
      }),
    );
    const app = await startApp({ program: testBinary, home, args: [book] });
    try {
      await waitForReader(app, "hostile book");
      await app.browser.execute(() => {
        const doc = document.querySelector("foliate-view").renderer.getContents()[0].doc;
        doc.getElementById("link")?.click();
      });
      await sleep(1_500);
      // The same call from the application page does reach the back end.
      assert.deepEqual(await app.invoke("plugin:fs|write_text_file", { path: marker("control"), data: "ok" }), { ok: true, value: null });
      assert.equal(readFileSync(marker("control"), "utf8"), "ok");
      for (const name of ["head", "inline", "handler", "link"]) {
        assert.equal(existsSync(marker(name)), false, `${name} script reached the back end`);
        assert.equal(existsSync(marker(`${name}-raw`)), false, `${name} script's raw call reached the back end`);
      }
      const marks = await app.browser.execute(() => {
        const doc = document.querySelector("foliate-view").renderer.getContents()[0].doc;
        return { top: window.__hostile ?? [], section: [...doc.documentElement.attributes].map((a) => a.name).filter((n) => n.startsWith("data-hostile")) };
      });
      assert.deepEqual(marks, { top: [], section: [] });
    } finally {
      await app.stop();
    }
  });
});
