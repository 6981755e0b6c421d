// The Store in the real window of the test build, against a store extension on
// 127.0.0.1 (lib/store-host.mjs): adding it by its address on the sources page,
// browsing its catalogues (one of them very slow), downloading books one after
// another into the library, an EPUB address that answers an HTML error page,
// and download file names that try to leave the downloads folder.
// Screenshots: build/e2e/store-sources-preview.png, store-sources.png, store.png,
// store-shelf.png, store-book.png and store-library.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, watch } from "node:fs";
import { join, relative } from "node:path";
import { identifier, screenshot as windowScreenshot, startApp, testBinary } from "../lib/app.mjs";
import { loopbackPort, startLoopbackServer } from "../lib/loopback.mjs";
import { books, MANIFEST_NAME, shelfRoutes, startStoreHost } from "../lib/store-host.mjs";

/** The built-in extensions' catalogues, answered by the test build's loopback server. */
function builtInRoutes() {
  const origin = `http://127.0.0.1:${loopbackPort()}`;
  const standard = shelfRoutes({
    prefix: "/extensions/standard-ebooks",
    origin,
    catalogs: { "standard-ebooks": { books: books.slice(0, 7) } },
  });
  const authors = shelfRoutes({ prefix: "/extensions/ovrel-authors", origin, catalogs: { "from-the-authors": { books: [] } } });
  return (request, response, url) => standard(request, response, url) || authors(request, response, url);
}

/** Every file under `root`, relative, leaving out the web view's own data. */
function filesUnder(root) {
  const found = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.name === "EBWebView") continue;
      if (entry.isDirectory()) walk(path);
      else found.push(relative(root, path));
    }
  };
  walk(root);
  return found.sort();
}

describe("the Store", () => {
  let server;
  let host;
  let app;
  let browser;
  let dataFolder;
  const booksFolder = () => join(dataFolder, "books");
  const downloadsFolder = () => join(dataFolder, "store-downloads");
  const bookFiles = () => (existsSync(booksFolder()) ? readdirSync(booksFolder()).sort() : []);

  before(async () => {
    // The loopback port is shared with other runs on this machine: wait for it.
    server = await startLoopbackServer({ handle: builtInRoutes(), waitMs: 90_000 });
    host = await startStoreHost();
    app = await startApp({ program: testBinary });
    browser = app.browser;
    dataFolder = join(app.home.data, identifier);
  });
  after(async () => {
    await app?.stop();
    await host?.close();
    await server?.close();
  });

  const tab = (name) => browser.$(".rail-navigation").$(`button=${name}`);
  const toastTexts = () => browser.execute(() => document.querySelector("[data-testid=toast-container]")?.textContent ?? "");
  const waitForToast = (text, timeout = 20_000) =>
    browser.waitUntil(async () => (await toastTexts()).includes(text), { timeout, timeoutMsg: `no toast "${text}"` });
  const waitForText = (selector, text, timeout = 15_000) =>
    browser.waitUntil(async () => (await browser.$(selector).getText()).includes(text), { timeout, timeoutMsg: `${selector} never read "${text}"` });
  const screenshot = (name) => windowScreenshot(app, name);

  // A book of the loopback shelf (the built-in catalogue above it holds some of the same titles).
  const openBook = async (title) => {
    const card = browser.$(`section[aria-label="Victorian Classics"] button[aria-label="View details for ${title}"]`);
    await card.waitForClickable({ timeout: 15_000 });
    await card.click();
    await browser.$('[role="dialog"]').waitForDisplayed();
  };
  const closeBook = async () => {
    await browser.$('button[aria-label="Close book details"]').click();
    await browser.$('[role="dialog"]').waitForDisplayed({ reverse: true });
  };
  const addBook = async (title) => {
    await openBook(title);
    await browser.$("button=Add to Library").click();
    await closeBook();
  };
  // No download activity left in the tray.
  const downloadsIdle = () =>
    browser.waitUntil(
      () =>
        browser.execute(() => {
          const text = document.body.textContent ?? "";
          return !["Queued download", "Resolving download", "Downloading book", "Adding to library", "Importing book"].some((t) => text.includes(t));
        }),
      { timeout: 30_000, timeoutMsg: "downloads never finished" },
    );

  test("adding an extension by its address shows the preview with the manifest's address, then adds it", async () => {
    await tab("Settings").click();
    await browser.$("button=Extensions").click();
    await waitForText("h1", "The Store gets books from Standard Ebooks and Ovrel.");
    const field = browser.$("#store-source-address");
    await field.setValue(host.address);
    await browser.$("button=Look it up").click();
    await browser.$(`button=Add ${MANIFEST_NAME}`).waitForExist({ timeout: 10_000 });
    assert.equal(await field.getValue(), `${host.address}/manifest.json`);
    const preview = await browser.$(".store-sources__preview").getText();
    assert.match(preview, /Loopback Shelf/);
    assert.match(preview, /2 catalogs/);
    await screenshot("store-sources-preview");
    await browser.$(`button=Add ${MANIFEST_NAME}`).click();
    await waitForToast("Store added");
    await waitForText("h1", `The Store gets books from Standard Ebooks, Ovrel and ${MANIFEST_NAME}.`);
    assert.equal(await field.getValue(), "");
    await screenshot("store-sources");
  });

  test("browsing shows covers and titles while a very slow catalogue is still loading", async () => {
    await tab("Store").click();
    const classics = browser.$('section[aria-label="Victorian Classics"]');
    await classics.$('button[aria-label="View details for Emma"]').waitForExist({ timeout: 15_000 });
    // The slow catalogue has not answered yet: its placeholders show, the others do not wait for it.
    assert.equal(await browser.$('section[aria-label="Slow Arrivals"] [aria-busy="true"]').isExisting(), true);
    const covers = await browser.execute(() =>
      [...document.querySelectorAll('section[aria-label="Victorian Classics"] .store-card')].slice(0, 4).map((card) => ({
        title: card.querySelector(".store-card__title")?.textContent,
        cover: card.querySelector("img")?.getAttribute("src") ?? null,
      })),
    );
    assert.deepEqual(covers.map((c) => c.title), ["Emma", "Middlemarch", "The Moonstone", "Bleak House"]);
    assert.ok(covers.every((c) => c.cover?.startsWith(`${host.address}/covers/`)));
    await browser.waitUntil(
      () => browser.execute(() => [...document.querySelectorAll('section[aria-label="Victorian Classics"] img')].slice(0, 8).every((img) => img.complete && img.naturalWidth > 0)),
      { timeout: 10_000, timeoutMsg: "covers never loaded" },
    );
    // The authors' empty catalogue hides itself.
    assert.equal(await browser.$('section[aria-label="From the authors"]').isExisting(), false);
    await screenshot("store");
    await classics.scrollIntoView();
    await screenshot("store-shelf");
    await browser.$('section[aria-label="Slow Arrivals"] button[aria-label="View details for Emma"]').waitForExist({ timeout: 20_000 });
  });

  test("two books download one after the other into the books folder, and the library knows them", async () => {
    const before = bookFiles();
    await addBook("Emma");
    await addBook("Middlemarch");
    await downloadsIdle();
    await browser.waitUntil(() => bookFiles().length === before.length + 2, { timeout: 20_000, timeoutMsg: "books never arrived" });
    const added = bookFiles().filter((name) => !before.includes(name));
    assert.equal(added.length, 2);
    assert.ok(added.some((name) => name.endsWith("_Emma.epub")), added.join());
    assert.ok(added.some((name) => name.endsWith("_Middlemarch.epub")), added.join());
    assert.deepEqual(readdirSync(downloadsFolder()), []);

    const fileRequests = (id) => host.log.filter((r) => r.path === `/files/${id}.epub`);
    assert.equal(fileRequests("b1").length, 1);
    assert.equal(fileRequests("b2").length, 1);
    assert.ok(fileRequests("b2")[0].start >= fileRequests("b1")[0].end, "the second download started before the first had ended");

    // The Library tab lists both.
    await tab("Library").click();
    for (const title of ["Emma", "Middlemarch"]) {
      await browser.$(`button[aria-label="Open ${title}"]`).waitForExist({ timeout: 15_000 });
    }
    await screenshot("store-library");

    // A fresh showing of the Store finds them through the library's own listing.
    await tab("Home").click();
    await tab("Store").click();
    await openBook("Emma");
    await browser.$('[role="dialog"]').$("button=In Library").waitForExist({ timeout: 15_000 });
    assert.equal(await browser.$('[role="dialog"]').$("button=In Library").isEnabled(), false);
    await screenshot("store-book");
    await closeBook();
  });

  test("an EPUB address that answers an HTML error page saves nothing and tells the user", async () => {
    const before = bookFiles();
    await addBook("The Missing Volume");
    await waitForToast("Failed to download The Missing Volume");
    await downloadsIdle();
    assert.deepEqual(bookFiles(), before);
    assert.deepEqual(readdirSync(downloadsFolder()), []);
  });

  test('download file names ".." and "../x" write nothing outside the downloads and books folders', async () => {
    // The app's own folders (the cache holds the graphics driver's shader cache, which changes by itself).
    const root = app.home.root;
    const outside = () =>
      [app.home.data, app.home.config]
        .flatMap((folder) => filesUnder(folder).map((path) => relative(root, join(folder, path))))
        .filter((path) => !path.startsWith(relative(root, booksFolder()) + "/"));
    const filesBefore = outside();
    const booksBefore = bookFiles();
    // Every name written in the data folder meanwhile, also files written and removed again.
    const written = new Set();
    const watcher = watch(app.home.data, { recursive: true }, (_event, name) => name && written.add(name));
    try {
      await addBook("Up One Level");
      await addBook("Out of Bounds");
      await downloadsIdle();
    } finally {
      watcher.close();
    }
    const allowed = [`${identifier}/books`, `${identifier}/store-downloads`, `${identifier}/EBWebView`, `${identifier}/book-locations.json`];
    const strays = [...written].filter((name) => !allowed.some((prefix) => name === prefix || name.startsWith(prefix + "/") || name.startsWith(prefix + ".")));
    assert.deepEqual(strays, []);
    const toasts = await toastTexts();
    assert.ok(!/Failed to download (Up One Level|Out of Bounds)/.test(toasts), toasts);
    await browser.waitUntil(() => bookFiles().length === booksBefore.length + 2, { timeout: 20_000, timeoutMsg: "books never arrived" });
    const added = bookFiles().filter((name) => !booksBefore.includes(name));
    assert.ok(added.some((name) => /^\d{4}(-\d\d){5}_Up_One_Level\.epub$/.test(name)), added.join());
    assert.ok(added.some((name) => /^\d{4}(-\d\d){5}_Out_of_Bounds\.epub$/.test(name)), added.join());
    assert.deepEqual(outside(), filesBefore);
    assert.deepEqual(readdirSync(downloadsFolder()), []);
  });
});
