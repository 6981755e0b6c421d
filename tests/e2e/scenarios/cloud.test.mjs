// The cloud account in the real window of the test build, whose cloud database
// is the in-memory stand-in (`window.__ovrelCloud` plays the mailbox and the
// sign-in provider): signing in with an e-mail code, a book imported by a
// second launch written to the user's cloud rows with its file, signing out
// back to the local library, and a Google sign-in finished by the
// "ovrel://oauth" link of a second launch (the browser is the opener's test
// seam, which records the addresses it is asked to open).
// Screenshots: build/e2e/cloud-sign-in.png (the dialog), cloud-signed-in.png, cloud-signed-out.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { strToU8 } from "../../../web/node_modules/fflate/esm/index.mjs";
import { makeHome, screenshot, shows, startApp, testBinary } from "../lib/app.mjs";
import { epubArchive } from "../lib/epub.mjs";
import { cloudControl, signInWithCode } from "../lib/cloud.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";

const EMAIL = "reader@example.com";

function epub({ id, title, author }) {
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">${id}</dc:identifier>
<dc:title>${title}</dc:title><dc:creator>${author}</dc:creator><dc:language>en</dc:language></metadata>
<manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="c1"/></spine></package>`;
  return epubArchive(opf, {
    "OEBPS/c1.xhtml": strToU8(`<html xmlns="http://www.w3.org/1999/xhtml"><head><title>1</title></head><body><p>Call me Ishmael.</p></body></html>`),
  });
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

describe("the cloud account", () => {
  let server;
  before(async () => {
    server = await startLoopbackServer({ waitMs: 110_000 });
  });
  after(() => server?.close());

  const cloud = cloudControl;

  // The rail's account button: the address when signed in, "Sign in" otherwise.
  const accountText = (app) => app.browser.execute(() => document.querySelector(".rail-account")?.textContent ?? "");
  const signIn = (app) => signInWithCode(app, EMAIL);

  test("sign in with a code, a book goes to the cloud, sign out keeps the local books", async () => {
    const home = makeHome();
    const path = join(home.root, "Moby Dick.epub");
    const bytes = epub({ id: "urn:test:moby", title: "Moby Dick", author: "Herman Melville" });
    writeFileSync(path, bytes);
    const app = await startApp({ program: testBinary, home });
    try {
      const { browser } = app;
      const account = await browser.$("button.rail-account");
      await account.waitForDisplayed({ timeout: 15_000 });
      await signIn(app);
      await browser.waitUntil(async () => (await accountText(app)).includes(EMAIL), { timeout: 10_000 });

      // A second launch names the book: it is imported, uploaded and opened.
      assert.equal((await app.launchAgain([path])).code, 0);
      let rows = [];
      await browser.waitUntil(async () => (rows = await cloud(app, "rows", "books")).length === 1, {
        timeout: 30_000,
        timeoutMsg: "no cloud row for the imported book",
      });
      const [row] = rows;
      const [user] = await cloud(app, "rows", "$users");
      assert.equal(user.email, EMAIL);
      assert.equal(row.userId, user.id);
      assert.equal(row.key, "urn:test:moby");
      assert.equal(row.title, "Moby Dick");
      assert.equal(row.author, "Herman Melville");
      assert.equal(row.originalFilename, "Moby Dick.epub");
      assert.match(row.storagePath, new RegExp(`^${user.id}/books/${row.id}/\\d{4}(-\\d\\d){5}_Moby_Dick\\.epub$`));
      assert.equal(row.fileHash, sha256(bytes.subarray(0, 100)));
      assert.deepEqual(await cloud(app, "linked", "books", row.id, "owner"), [user.id]);
      const stored = await cloud(app, "fileBytes", row.storagePath);
      assert.equal(sha256(Uint8Array.from(stored.bytes)), sha256(bytes), "the stored file is exactly the book");
      const localCopy = join(home.data, "com.quendral", "books", row.storagePath.split("/").pop());
      assert.ok(existsSync(localCopy), "the book is kept locally under the storage file's name");

      // Back to the library from the reader's breadcrumb.
      const back = await browser.$('[aria-label="Back to library"]');
      await back.waitForExist({ timeout: 15_000 });
      await browser.execute((button) => button.click(), back);
      await screenshot(app, "cloud-signed-in");

      // Signing out: the library is local again and the book file stays.
      await account.click();
      await browser.waitUntil(async () => (await accountText(app)).includes("Sign in"), { timeout: 10_000 });
      assert.equal(await browser.execute(() => window.__ovrelCloud !== undefined), true);
      assert.ok(existsSync(localCopy));
      await shows(browser, "Moby Dick", 10_000, "the local book is not in the signed-out library");
      // The picture once the library has settled: toasts gone (after 5 s), covers drawn.
      await browser.waitUntil(async () => (await browser.$$(".toast")).length === 0, { timeout: 15_000 });
      await browser.waitUntil(
        () => browser.execute(() => [...document.querySelectorAll("img")].every((image) => image.complete)),
        { timeout: 10_000 },
      );
      await screenshot(app, "cloud-signed-out");
    } finally {
      await app.stop();
    }
  });

  test("a Google sign-in started in the dialog is finished by the deep link of a second launch", async () => {
    const home = makeHome();
    const opened = join(home.root, "opened.txt");
    home.env.OVREL_TEST_OPENED_URLS = opened;
    const app = await startApp({ program: testBinary, home });
    try {
      const { browser } = app;
      const account = await browser.$("button.rail-account");
      await account.waitForDisplayed({ timeout: 15_000 });
      await account.click();
      const dialog = await browser.$('[role="dialog"][aria-label="Sign in"]');
      await (await dialog.$("button=Continue with Google")).click();
      await (await dialog.$("p=Finish signing in in your browser.")).waitForDisplayed({ timeout: 10_000 });
      await screenshot(app, "cloud-sign-in");
      await browser.waitUntil(() => existsSync(opened) && readFileSync(opened, "utf8").includes("\n"), { timeout: 10_000 });
      const url = new URL(readFileSync(opened, "utf8").trim().split("\n")[0]);
      assert.equal(url.protocol, "https:");
      assert.equal(url.searchParams.get("client_name"), "google-web");
      assert.equal(url.searchParams.get("redirect_uri"), "ovrel://oauth");
      assert.equal(url.searchParams.get("code_challenge_method"), "S256");
      const challenge = url.searchParams.get("code_challenge");
      assert.match(challenge, /^[A-Za-z0-9_-]{43}$/);

      // The provider's answer comes back through the desktop: a second launch with the link.
      const code = await cloud(app, "authorize", EMAIL, challenge);
      assert.equal((await app.launchAgain([`ovrel://oauth?code=${code}`])).code, 0);
      await dialog.waitForExist({ reverse: true, timeout: 15_000 });
      await browser.waitUntil(async () => (await accountText(app)).includes(EMAIL), { timeout: 10_000 });
      assert.equal(await browser.execute(() => localStorage.getItem("ovrel.googleSignIn.verifier")), null);
    } finally {
      await app.stop();
    }
  });
});
