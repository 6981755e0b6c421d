// The book view in the real window: the first page of the starter book and of
// a generated three-chapter book, page turns by click, key and button in wide
// and narrow windows, the contents and typography panels, the reading position
// across closing, reopening and a restart, the scrolled flow of a narrow
// window, and a hostile book whose scripts must not run. Screenshots:
// build/e2e/reader-starter.png, reader-book.png, reader-narrow.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { identifier, makeHome, repoRoot, startApp, testBinary } from "../lib/app.mjs";
import { makeEpub, prose } from "../lib/epub.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";

// The web-font service's answer for any family: a face from the machine's own fonts.
const fontRoutes = {
  "/css": (request, response) => {
    const family = request.query.get("family")?.split(":")[0] ?? "";
    response.writeHead(200, { "Content-Type": "text/css" });
    response.end(`/* ${family} */\n@font-face { font-family: "Lato"; src: local("DejaVu Sans"); }\n`);
  },
};

const threeChapters = () =>
  makeEpub({
    title: "Three Chapters",
    author: "A. Tester",
    chapters: [
      { title: "One", body: `<h1>Chapter One</h1>${prose(40, "I.")}` },
      { title: "Two", body: `<h1>Chapter Two</h1>${prose(40, "II.")}` },
      { title: "Three", body: `<h1>Chapter Three</h1>${prose(40, "III.")}` },
    ],
  });

/** The open view's state, read in the page. */
function readerState(app) {
  return app.browser.execute(() => {
    const view = document.querySelector("foliate-view");
    const location = view?.lastLocation;
    const spinner = document.querySelector(".foliate-reader [role=status]");
    const docs = view?.renderer?.getContents?.() ?? [];
    return {
      open: Boolean(view && view.book && !spinner && location?.cfi),
      cfi: location?.cfi ?? null,
      fraction: location?.fraction ?? null,
      index: location?.section?.current ?? null,
      flow: view?.renderer?.getAttribute("flow") ?? null,
      failure: document.querySelector(".foliate-reader [role=alert]")?.textContent ?? null,
      text: docs[0]?.doc?.body?.textContent?.slice(0, 200) ?? "",
    };
  });
}

async function waitForReader(app, what = "the first page") {
  await app.browser.waitUntil(async () => (await readerState(app)).open, { timeout: 30_000, timeoutMsg: `no ${what}` });
  return readerState(app);
}

/** Fonts ready and two frames painted, then the window as a picture in build/e2e/<name>.png. */
async function screenshot(app, name) {
  await app.browser.executeAsync((done) => {
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300))));
  });
  const { width, height, x, y } = app.geometry();
  execFileSync("import", ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "+repage", join(repoRoot, "build/e2e", `${name}.png`)]);
}

const pointer = (app) => app.browser.action("pointer", { parameters: { pointerType: "mouse" } });
const clickAt = (app, x, y) => pointer(app).move({ x, y, origin: "viewport" }).down({ button: 0 }).up({ button: 0 }).perform();

/** Waits until the state changes from `before` (or `timeoutMs` passes): the new state. */
async function changedFrom(app, before, timeoutMs = 5_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const now = await readerState(app);
    if (now.cfi !== before.cfi || Date.now() > until) return now;
    await sleep(100);
  }
}

/** Waits until the page is still for `quietMs` (no relocation), then gives the state. */
async function settled(app, quietMs = 600) {
  let last = await readerState(app);
  for (let stillSince = Date.now(); Date.now() - stillSince < quietMs; ) {
    await sleep(100);
    const now = await readerState(app);
    if (now.cfi !== last.cfi) stillSince = Date.now();
    last = now;
  }
  return last;
}

const savedLocations = (home) => {
  const file = join(home.data, identifier, "book-locations.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
};

async function setWindowWidth(app, width) {
  await app.browser.setWindowSize(width, 700);
  await app.browser.waitUntil(async () => (await app.browser.execute(() => window.innerWidth)) === width, {
    timeout: 10_000,
    timeoutMsg: `the window did not become ${width} px wide`,
  });
}

describe("the book view", () => {
  let server;
  before(async () => {
    server = await startLoopbackServer({ routes: fontRoutes });
  });
  after(async () => server?.close());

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

  test("a generated book: page turns, panels, typography and the saved position", async () => {
    const home = makeHome();
    const book = join(home.root, "three-chapters.epub");
    writeFileSync(book, threeChapters());
    let app = await startApp({ program: testBinary, home, args: [book] });
    try {
      let state = await waitForReader(app);
      assert.match(state.text, /Chapter One/);
      await screenshot(app, "reader-book");

      // Wide window: buttons and keys turn pages, a click on the page does not.
      const { width, height } = await app.browser.execute(() => ({ width: window.innerWidth, height: window.innerHeight }));
      assert.ok(width >= 1024);
      state = await settled(app);
      await clickAt(app, Math.round(width * 0.8), Math.round(height / 2));
      await sleep(800);
      assert.equal((await readerState(app)).cfi, state.cfi, "a click on the page turns no page in a wide window");
      await app.browser.$('button[aria-label="Next page"]').click();
      state = await changedFrom(app, state);
      const afterButton = await settled(app);
      await app.browser.keys("ArrowRight");
      state = await changedFrom(app, afterButton);
      assert.notEqual(state.cfi, afterButton.cfi, "ArrowRight turns the page");

      // ArrowRight held for 2 s (repeated presses) never moves backwards.
      await app.browser.execute(() => {
        window.__positions = [];
        document.querySelector("foliate-view").addEventListener("relocate", (event) => {
          window.__positions.push([event.detail.section?.current ?? 0, event.detail.fraction ?? 0]);
        });
      });
      for (const until = Date.now() + 2_000; Date.now() < until; ) {
        await app.browser.performActions([{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE014" }] }]);
        await sleep(30);
      }
      await app.browser.releaseActions();
      await settled(app);
      const positions = await app.browser.execute(() => window.__positions);
      assert.ok(positions.length > 1, "held ArrowRight moved the book");
      for (let i = 1; i < positions.length; ++i) {
        const [section, fraction] = positions[i];
        const [lastSection, lastFraction] = positions[i - 1];
        assert.ok(section > lastSection || (section === lastSection && fraction >= lastFraction), `moved backwards at step ${i}: ${JSON.stringify(positions)}`);
      }

      // The contents panel jumps to a chapter and closes.
      await app.browser.$('button[aria-label="Contents"]').click();
      const toc = await app.browser.$('nav[aria-label="Table of contents"]');
      await toc.waitForDisplayed({ timeout: 5_000 });
      await toc.$("button=Three").click();
      await app.browser.waitUntil(async () => (await readerState(app)).index === 3, { timeout: 10_000, timeoutMsg: "the contents did not jump" });
      await app.browser.waitUntil(async () => !(await toc.isExisting()), { timeout: 5_000, timeoutMsg: "the contents stayed open" });

      // Typography: the line-height stepper stops at 2.5; a font-size change reaches the section's document.
      await app.browser.$('button[aria-label="Appearance"]').click();
      const more = await app.browser.$('button[aria-label="Increase line height"]');
      await more.waitForDisplayed({ timeout: 5_000 });
      for (let i = 0; i < 15; ++i) await more.click();
      assert.equal(await app.browser.$('[data-testid="line-height-value"]').getText(), "2.5");
      await app.browser.$('button[aria-label="Increase text size"]').click();
      await app.browser.waitUntil(
        () =>
          app.browser.execute(() => {
            const doc = document.querySelector("foliate-view").renderer.getContents()[0].doc;
            return doc.defaultView.getComputedStyle(doc.body).fontSize === "19px";
          }),
        { timeout: 5_000, timeoutMsg: "the font size did not reach the section's document" },
      );
      await app.browser.keys("Escape");

      // Closing and reopening lands on the same position; so does a restart.
      const read = await settled(app);
      await app.browser.waitUntil(() => Object.values(savedLocations(home)).includes(read.cfi), {
        timeout: 10_000,
        timeoutMsg: "the position was not saved",
      });
      await app.browser.$('button[aria-label="Back to library"]').click();
      const card = await app.browser.$('button[aria-label^="Resume Three Chapters"], button[aria-label^="Open Three Chapters"]');
      await card.waitForExist({ timeout: 10_000 });
      await card.click();
      assert.equal((await waitForReader(app, "reopened book")).cfi, read.cfi);

      await app.stop({ keepHome: true });
      app = await startApp({ program: testBinary, home });
      const again = await app.browser.$('button[aria-label^="Resume Three Chapters"], button[aria-label^="Open Three Chapters"]');
      await again.waitForExist({ timeout: 20_000 });
      await again.click();
      const restored = await waitForReader(app, "book after a restart");
      assert.equal(restored.cfi, read.cfi);

      // Narrow window: the right third turns the page, a drag-select does not, and no buttons.
      await setWindowWidth(app, 1000);
      state = await settled(app, 1_200);
      assert.equal(state.flow, "paginated");
      assert.equal(await app.browser.$('button[aria-label="Next page"]').isExisting(), false);
      await clickAt(app, 900, 350);
      const turned = await changedFrom(app, state);
      assert.notEqual(turned.cfi, state.cfi, "a click in the right third turns the page");
      const beforeDrag = await settled(app);
      await pointer(app)
        .move({ x: 400, y: 300, origin: "viewport" })
        .down({ button: 0 })
        .move({ x: 900, y: 320, duration: 300, origin: "viewport" })
        .up({ button: 0 })
        .perform();
      await sleep(800);
      assert.equal((await readerState(app)).cfi, beforeDrag.cfi, "a drag-select turns no page");

      // 800 px: scrolled flow at the same position.
      await app.browser.execute(() => document.querySelector("foliate-view").renderer.getContents()[0].doc.getSelection().removeAllRanges());
      const wide = await settled(app, 1_200);
      await setWindowWidth(app, 800);
      await app.browser.waitUntil(async () => (await readerState(app)).flow === "scrolled", { timeout: 10_000, timeoutMsg: "no scrolled flow" });
      const scrolled = await settled(app, 1_500);
      assert.equal(scrolled.index, wide.index);
      assert.ok(Math.abs(scrolled.fraction - wide.fraction) < 0.08, `scrolled to ${scrolled.fraction}, was at ${wide.fraction}`);
      await screenshot(app, "reader-narrow");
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
