// The selection menu over the book's text in the real window: a drag over
// text opens it below the release point, a 5 px drag opens none, a right-click
// inside the selection opens it instead of the system's menu, and Define asks
// nothing of the web service while signed out.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { makeHome, startApp, testBinary } from "../lib/app.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";
import { drag, firstLine, pointer, screenshot, settled, threeChapters, waitForReader } from "../lib/reader.mjs";

const menuBox = (app) =>
  app.browser.execute(() => {
    const menu = document.querySelector('[role="menu"].selection-menu');
    if (!menu) return null;
    const rect = menu.getBoundingClientRect();
    return { left: rect.left, top: rect.top };
  });

describe("the selection menu", () => {
  test("opens below a drag's release point, not for a 5 px drag, and in place of the system menu on a right-click", async () => {
    const server = await startLoopbackServer();
    const home = makeHome();
    const book = join(home.root, "three-chapters.epub");
    writeFileSync(book, threeChapters());
    const app = await startApp({ program: testBinary, home, args: [book] });
    try {
      await waitForReader(app);
      await settled(app);
      const start = await firstLine(app);

      // A 5 px drag selects nothing worth a menu; the menu would open 60 ms after release.
      await drag(app, start, { x: start.x + 5, y: start.y });
      await sleep(400);
      assert.equal(await menuBox(app), null, "a 5 px drag opened the menu");
      // Those 5 px may have selected a letter, and a press inside a selection drags the
      // selected text away instead of selecting anew: start the next drag with none.
      await app.browser.execute(() => document.querySelector("foliate-view").renderer.getContents()[0].doc.getSelection().removeAllRanges());

      const end = { x: start.x + 160, y: start.y };
      await drag(app, start, end);
      await app.browser.waitUntil(async () => (await menuBox(app)) !== null, { timeout: 5_000, timeoutMsg: "no menu after a drag" });
      const box = await menuBox(app);
      assert.ok(Math.abs(box.top - (end.y + 10)) <= 1, `menu top ${box.top}, release ${end.y}`);
      assert.ok(Math.abs(box.left - end.x) <= 1, `menu left ${box.left}, release ${end.x}`);
      await screenshot(app, "reader-selection-menu");

      // Escape closes it; the selection stays. A right-click inside it opens the menu at the pointer.
      await app.browser.keys("Escape");
      await app.browser.waitUntil(async () => (await menuBox(app)) === null, { timeout: 5_000 });
      await app.browser.execute(() => {
        const { doc } = document.querySelector("foliate-view").renderer.getContents()[0];
        window.__contextMenus = [];
        doc.defaultView.addEventListener("contextmenu", (event) => window.__contextMenus.push(event), true);
      });
      const inside = { x: start.x + 60, y: start.y };
      await pointer(app).move({ x: inside.x, y: inside.y, origin: "viewport" }).down({ button: 2 }).up({ button: 2 }).perform();
      await app.browser.waitUntil(async () => (await menuBox(app)) !== null, { timeout: 5_000, timeoutMsg: "no menu after a right-click" });
      const prevented = await app.browser.execute(() => window.__contextMenus.map((event) => event.defaultPrevented));
      assert.deepEqual(prevented, [true], "the system's context menu was not suppressed");
      const atPointer = await menuBox(app);
      assert.ok(Math.abs(atPointer.top - inside.y) <= 1 && Math.abs(atPointer.left - inside.x) <= 1);

      // Signed out, Define asks for a sign-in and sends nothing.
      await app.browser.$('[role="menu"]').$("button=Define").click();
      await app.browser.waitUntil(() => app.browser.execute(() => document.body.textContent.includes("Sign in to look up definitions")), {
        timeout: 5_000,
        timeoutMsg: "no sign-in toast",
      });
      assert.equal(await menuBox(app), null);
      assert.equal(server.requests.filter((request) => request.path === "/define").length, 0);
    } finally {
      await app.stop();
      await server.close();
    }
  });
});
