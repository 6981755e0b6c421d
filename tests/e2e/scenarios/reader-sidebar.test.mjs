// The reader's right side bar in the real window of the test build, signed in
// against the in-memory cloud database: a chat message sent beside the open
// book shows in the chat and is stored under the edition's identifier; an
// artifact written by another client appears live and its content takes the
// book to its passage and marks it; feedback is thanked for; the chosen app is
// the one shown after a restart; a narrow window shows the side bar full width
// in a sheet. Screenshots: build/e2e/reader-sidebar-chat.png (the chat beside
// the book), reader-sidebar-artifact.png, reader-sidebar-feedback.png,
// reader-sidebar-narrow.png.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { makeHome, startApp, testBinary, writeJson } from "../lib/app.mjs";
import { writeFileSync } from "node:fs";
import { makeEpub, prose } from "../lib/epub.mjs";
import { holmesCopy, readerShowsHolmes, screenshot } from "../lib/frame.mjs";
import { waitForReader } from "../lib/reader.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";

const EMAIL = "reader@example.com";
const MESSAGE = "Anyone else reading this tonight?";
const FEEDBACK = "The chat beside the book is lovely.";

let server;
let book;
before(async () => {
  server = await startLoopbackServer({ waitMs: 600_000 });
  book = holmesCopy();
});
after(() => {
  server?.close();
  book?.remove();
});

/** Rows of the in-memory cloud database, read in the page. */
const rows = (app, entity) => app.browser.execute((entity) => window.__ovrelCloud.rows(entity), entity);

async function signIn(app) {
  const { browser } = app;
  const account = await browser.$("button.rail-account");
  await account.waitForDisplayed({ timeout: 20_000 });
  await account.click();
  const dialog = await browser.$('[role="dialog"][aria-label="Sign in"]');
  await (await dialog.$('input[placeholder="Enter your email"]')).setValue(EMAIL);
  await (await dialog.$("button=Send Code")).click();
  let code;
  await browser.waitUntil(async () => (code = await browser.execute((email) => window.__ovrelCloud.lastCode(email), EMAIL)), {
    timeout: 10_000,
    timeoutMsg: "no sign-in code was sent",
  });
  await (await dialog.$('input[placeholder="Enter code..."]')).setValue(code);
  await (await dialog.$("button=Verify")).click();
  await dialog.waitForExist({ reverse: true, timeout: 15_000 });
}

/** A book of its own, so that signing in puts it in the cloud (the starter book is kept locally). */
const mobyDick = () =>
  makeEpub({
    title: "Moby-Dick",
    author: "Herman Melville",
    chapters: [
      {
        title: "Loomings",
        body: `<h1>Chapter 1. Loomings.</h1>
<p>Call me Ishmael. Some years ago—never mind how long precisely—having little or no money in my purse, and nothing particular to interest me on shore, I thought I would sail about a little and see the watery part of the world. It is a way I have of driving off the spleen and regulating the circulation.</p>
<p>There now is your insular city of the Manhattoes, belted round by wharves as Indian isles by coral reefs—commerce surrounds it with her surf. Right and left, the streets take you waterward.</p>
${prose(30)}`,
      },
    ],
  });

const sidebar = (app) => app.browser.$('aside[aria-label="Reader sidebar"]');
const tab = async (app, name) => (await sidebar(app)).$(`button[aria-label="${name}"]`);

test("chat, artifacts and feedback beside an open book; the chosen app survives a restart", async () => {
  const home = makeHome();
  const path = join(home.root, "Moby-Dick.epub");
  writeFileSync(path, mobyDick());
  let app = await startApp({ program: testBinary, home });
  try {
    const { browser } = app;
    await signIn(app);
    assert.equal((await app.launchAgain([path])).code, 0);
    await waitForReader(app, "Moby-Dick");
    let cloudBooks = [];
    await browser.waitUntil(async () => (cloudBooks = await rows(app, "books")).length === 1, {
      timeout: 30_000,
      timeoutMsg: "the book never reached the cloud",
    });

    // The chat is the side bar's first app.
    const input = await (await sidebar(app)).$('input[placeholder="Message readers..."]');
    await input.waitForDisplayed({ timeout: 15_000 });
    assert.equal(await (await tab(app, "Chat")).getAttribute("aria-pressed"), "true");
    const send = await (await sidebar(app)).$("button=Send");
    await browser.waitUntil(() => send.isEnabled(), { timeout: 15_000, timeoutMsg: "Send stayed disabled" });
    await input.setValue(MESSAGE);
    await browser.keys("Enter");
    await (await (await sidebar(app)).$(`span=${MESSAGE}`)).waitForDisplayed({ timeout: 10_000 });
    assert.equal(await input.getValue(), "");

    const identifier = await browser.execute(() => document.querySelector("foliate-view").book.metadata.identifier);
    assert.ok(identifier, "the starter book has a package identifier");
    const [message] = await rows(app, "bookChatMessages");
    const [user] = await rows(app, "$users");
    assert.deepEqual(
      { bookId: message.bookId, message: message.message, userId: message.userId },
      { bookId: identifier, message: MESSAGE, userId: user.id },
    );
    await browser.waitUntil(async () => (await browser.$$(".toast")).length === 0, { timeout: 15_000 });
    await screenshot(app, "reader-sidebar-chat");

    await (await tab(app, "Artifacts")).click();
    await (await (await sidebar(app)).$("p=No artifacts created yet. Highlight some text and right click.")).waitForDisplayed({
      timeout: 10_000,
    });

    // Another client makes an artifact from a passage further on; its content takes the book there and marks it.
    const [cloudBook] = cloudBooks;
    const passage = await browser.execute(() => {
      const view = document.querySelector("foliate-view");
      const { doc, index } = view.renderer.getContents()[0];
      const paragraph = doc.querySelectorAll("p")[14];
      const range = doc.createRange();
      range.selectNodeContents(paragraph);
      window.__e2eFlashes = [];
      view.addEventListener("draw-annotation", (event) => window.__e2eFlashes.push(event.detail.annotation.value));
      return { cfi: view.getCFI(index, range), text: paragraph.textContent.trim().slice(0, 40), before: view.lastLocation.cfi };
    });
    await browser.executeAsync(
      (bookId, cfi, text, done) => {
        const attributes = { bookId, cfi, type: "text", content: "A note on this passage.", selection: text, timestamp: new Date().toISOString(), userId: "someone-else" };
        window.__ovrelCloud.write("bookArtifacts", crypto.randomUUID(), attributes, { book: bookId }).then(done, (error) => done(String(error)));
      },
      cloudBook.id,
      passage.cfi,
      passage.text,
    );
    const note = await (await sidebar(app)).$("p=A note on this passage.");
    await note.waitForDisplayed({ timeout: 10_000 });
    await note.click();
    await browser.waitUntil(() => browser.execute((cfi) => window.__e2eFlashes.includes(cfi), passage.cfi), {
      timeout: 10_000,
      timeoutMsg: "the passage was never marked",
    });
    await screenshot(app, "reader-sidebar-artifact");
    await browser.waitUntil(
      () => browser.execute((text) => document.querySelector("foliate-view").lastLocation?.range?.toString().includes(text), passage.text),
      { timeout: 10_000, timeoutMsg: "the book did not move to the artifact's passage" },
    );

    await (await tab(app, "Feedback")).click();
    const feedback = await (await sidebar(app)).$('textarea[placeholder="Share your thoughts..."]');
    await feedback.setValue(FEEDBACK);
    await (await (await (await sidebar(app)).$("form.sidebar-feedback")).$("button=Send")).click();
    await (await browser.$(".toast*=Thanks for the feedback")).waitForDisplayed({ timeout: 10_000 });
    assert.equal(await feedback.getValue(), "");
    assert.deepEqual(
      (await rows(app, "feedback")).map((row) => row.feedbackText),
      [FEEDBACK],
    );
    await screenshot(app, "reader-sidebar-feedback");

    await app.stop({ keepHome: true });
    app = await startApp({ program: testBinary, home, args: [path] });
    await waitForReader(app, "Moby-Dick after a restart");
    await (await (await sidebar(app)).$('textarea[placeholder="Share your thoughts..."]')).waitForDisplayed({ timeout: 15_000 });
    assert.equal(await (await tab(app, "Feedback")).getAttribute("aria-pressed"), "true");
  } finally {
    await app.stop();
  }
});

test("a narrow window shows the side bar full width in a sheet, without a drag strip", async () => {
  const app = await startApp({
    program: testBinary,
    args: [book.epub],
    before: (home) =>
      writeJson(join(home.appConfig, ".window-state.json"), {
        main: { width: 1000, height: 700, x: 40, y: 30, maximized: false, visible: true, decorated: true, fullscreen: false },
      }),
  });
  try {
    await readerShowsHolmes(app);
    // Entering a narrow window closes both side bars; the reading options open the right one.
    await (await app.browser.$('button[aria-label="More reading options"]')).click();
    await (await app.browser.$("button=Start Voice Chat")).click();
    const panel = await sidebar(app);
    await panel.waitForDisplayed({ timeout: 10_000 });
    await app.browser.waitUntil(() => app.browser.execute(() => !document.querySelector('[aria-label="Reading options"]')), {
      timeout: 5_000,
      timeoutMsg: "the reading options stayed open",
    });
    const sheet = await app.browser.execute(() => {
      const aside = document.querySelector('aside[aria-label="Reader sidebar"]');
      const element = aside.closest(".sidebar-overlay__sheet");
      const sheet = element.getBoundingClientRect();
      return {
        inSheet: aside.getBoundingClientRect().width === element.clientWidth,
        sheetRight: sheet.right,
        sheetWidth: sheet.width,
        strips: aside.querySelectorAll(".sidebar-resize-handle").length,
      };
    });
    assert.deepEqual(sheet, { inSheet: true, sheetRight: 1000, sheetWidth: 320, strips: 0 });
    await app.browser.waitUntil(async () => (await app.browser.$$(".toast")).length === 0, { timeout: 15_000 });
    await screenshot(app, "reader-sidebar-narrow");

    // The backdrop closes it.
    await app.browser.execute(() => document.querySelector(".sidebar-overlay").click());
    await panel.waitForExist({ reverse: true, timeout: 5_000 });
  } finally {
    await app.stop();
  }
});
