// The library in the real window of the test build, signed out: the starter
// book on a fresh home, books dropped on the window (kept across a restart),
// a refused non-EPUB beside an accepted one, the same book twice, removal, and
// a damaged file. Screenshot: build/e2e/library-three-books.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { strToU8 } from "../../../web/node_modules/fflate/esm/index.mjs";
import { identifier, makeHome, repoRoot, screenshot, startApp, testBinary } from "../lib/app.mjs";
import { epubArchive } from "../lib/epub.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";

const dropSource = join(repoRoot, "build/tests/plugins/e2e_drop_source");
const STARTER_TITLE = "The Adventures of Sherlock Holmes";

/** A cover picture: the title on a coloured page, as PNG bytes. */
function coverPicture(title, colour) {
  return execFileSync("convert", [
    "-size", "400x600", `gradient:${colour}-#111111`,
    "-background", "none", "-fill", "#fffdf8", "-font", "DejaVu-Serif", "-pointsize", "44", "-gravity", "center",
    "-size", "340x", `caption:${title}`, "-composite", "png:-",
  ]);
}

function epub({ id, title, author, colour }) {
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">${id}</dc:identifier>
<dc:title>${title}</dc:title><dc:creator>${author}</dc:creator><dc:language>en</dc:language></metadata>
<manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
<item id="cover" href="cover.png" media-type="image/png" properties="cover-image"/></manifest>
<spine><itemref idref="c1"/></spine></package>`;
  return epubArchive(opf, {
    "OEBPS/c1.xhtml": strToU8(`<html xmlns="http://www.w3.org/1999/xhtml"><head><title>1</title></head><body><p>${title}</p></body></html>`),
    "OEBPS/cover.png": coverPicture(title, colour),
  });
}

describe("the library", () => {
  let server;
  let app;
  const home = makeHome();
  const booksFolder = join(home.data, identifier, "books");
  const bookFiles = () => (existsSync(booksFolder) ? readdirSync(booksFolder).sort() : []);

  const file = (name, bytes) => {
    const path = join(home.root, name);
    writeFileSync(path, bytes);
    return path;
  };
  const odyssey = file("The Odyssey.epub", epub({ id: "urn:test:odyssey", title: "The Odyssey", author: "Homer", colour: "#23364f" }));
  const walden = file("Walden.epub", epub({ id: "urn:test:walden", title: "Walden", author: "Henry David Thoreau", colour: "#2f4635" }));
  const notes = file("notes.txt", "not a book");
  const damaged = file("Damaged.epub", "<html>this is not an archive</html>");

  const start = async () => {
    app = await startApp({ program: testBinary, home });
    // Every text added to the page is kept, so a toast that comes and goes
    // between two looks on a busy machine is still seen.
    await app.browser.execute(() => {
      window.__seenTexts = [];
      new MutationObserver((records) => {
        for (const record of records) for (const node of record.addedNodes) window.__seenTexts.push(node.textContent ?? "");
      }).observe(document.body, { childList: true, subtree: true, characterData: false });
    });
  };
  const restart = async () => {
    await app.stop({ keepHome: true });
    await start();
  };
  // The loopback port is shared by every end-to-end run on the machine: wait our turn.
  before(async () => {
    server = await startLoopbackServer({ waitMs: 300_000 });
    await start();
  }, { timeout: 360_000 });
  after(async () => {
    await app?.stop();
    await server?.close();
  });

  const openButton = (title) => app.browser.$(`button[aria-label="Open ${title}"]`);
  const waitForBook = (title) => openButton(title).waitForExist({ timeout: 60_000 });
  // Text on the page, shown or not (an opened book hides the library layer).
  const bodyText = () => app.browser.execute(() => document.body.textContent + "\n" + window.__seenTexts.join("\n"));
  const waitForText = (text) =>
    app.browser.waitUntil(async () => (await bodyText()).includes(text), { timeout: 60_000, interval: 100, timeoutMsg: `no "${text}"` });

  /** The Home tab on screen: an opened book is set aside (Meta+"," shows the shell) and Home is selected. */
  const showHome = async () => {
    const homeTab = async () => {
      for (const button of await app.browser.$$("button=Home")) if (await button.isDisplayed()) return button;
      return null;
    };
    if (!(await homeTab())) {
      await app.browser.execute(() =>
        document.dispatchEvent(new KeyboardEvent("keydown", { key: ",", metaKey: true, bubbles: true, cancelable: true })),
      );
    }
    await app.browser.waitUntil(async () => Boolean(await homeTab()), { timeout: 10_000, timeoutMsg: "no Home tab" });
    await (await homeTab()).click();
    await app.browser.waitUntil(
      () => app.browser.execute(() => document.body.innerText.toLowerCase().includes("good to see you")),
      { timeout: 10_000, timeoutMsg: "the Home page is not shown" },
    );
  };

  /** Drops files on the middle of the window, as a file manager would. */
  const drop = async (...paths) => {
    const { x, y, width, height } = app.geometry();
    const dropped = spawnSync(dropSource, [String(x + width / 2), String(y + height / 2), ...paths], {
      encoding: "utf8",
      timeout: 30_000,
    });
    assert.equal(dropped.status, 0, dropped.stderr);
  };

  test("a fresh home shows the starter book with its title, author and cover", async () => {
    await waitForBook(STARTER_TITLE);
    await waitForText("Arthur Conan Doyle");
    const cover = await app.browser.$(`img[alt="Cover of ${STARTER_TITLE}"]`);
    await cover.waitForExist({ timeout: 10_000 });
    const loaded = await app.browser.execute((img) => img.decode().then(() => img.naturalWidth), cover);
    assert.ok(loaded > 0);
    assert.deepEqual(
      bookFiles().map((name) => name.replace(/^[\d-]+_/, "")),
      ["The_Adventures_of_Sherlock_Holmes.epub"],
    );
  });

  test("dropping a text file and an EPUB refuses the first and imports the second", async (t) => {
    assert.ok(existsSync(dropSource), "the drag source is built with the tests (make build)");
    await drop(notes, odyssey);
    await waitForText("Only EPUB files can be imported");
    await waitForBook("The Odyssey");
    await waitForText("Homer");
    assert.equal(bookFiles().filter((name) => name.endsWith("_The_Odyssey.epub")).length, 1);
  });

  test("a dropped book survives a restart", async (t) => {
    assert.ok(existsSync(dropSource), "the drag source is built with the tests (make build)");
    await drop(walden);
    await waitForBook("Walden");
    await restart();
    await waitForBook("Walden");
    await waitForBook("The Odyssey");
    await waitForBook(STARTER_TITLE);
  });

  test("the library with three books", async (t) => {
    assert.ok(existsSync(dropSource), "the drag source is built with the tests (make build)");
    await showHome();
    await screenshot(app, "library-three-books");
    const shot = join(repoRoot, "build/e2e", "library-three-books.png");
    assert.ok(readFileSync(shot).length > 10_000);
  });

  test("importing the same EPUB again opens the existing copy and keeps one file", async (t) => {
    assert.ok(existsSync(dropSource), "the drag source is built with the tests (make build)");
    const before = bookFiles();
    await drop(odyssey);
    await waitForText("Opened existing copy of The Odyssey");
    assert.deepEqual(bookFiles(), before);
  });

  test("a damaged EPUB gives a clear error and changes nothing", async (t) => {
    assert.ok(existsSync(dropSource), "the drag source is built with the tests (make build)");
    const before = bookFiles();
    await drop(damaged);
    await waitForText("Failed to import book");
    assert.deepEqual(bookFiles(), before);
    for (const title of ["Walden", "The Odyssey", STARTER_TITLE]) assert.ok(await openButton(title).isExisting());
  });

  test("removing a book deletes its file, and it stays gone after a restart", async (t) => {
    assert.ok(existsSync(dropSource), "the drag source is built with the tests (make build)");
    await showHome();
    const card = await openButton("Walden");
    await card.moveTo();
    const more = await app.browser.$$('button[aria-label="More actions for Walden"]');
    await more[0].click();
    await app.browser.$("button=Remove from library").click();
    await waitForText("Book removed from your library");
    await app.browser.waitUntil(async () => !(await openButton("Walden").isExisting()), { timeout: 10_000 });
    assert.equal(bookFiles().some((name) => name.endsWith("_Walden.epub")), false);
    await restart();
    await waitForBook("The Odyssey");
    assert.equal(await openButton("Walden").isExisting(), false);
  });
});
