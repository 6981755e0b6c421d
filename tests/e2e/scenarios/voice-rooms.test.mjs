// Voice rooms in the real window of the test build: the cloud database is the
// in-memory stand-in, the media server the scripted room behind the call's
// media interface (`window.__ovrelVoiceRoom`), the microphone WebKit's mock
// capture device, and the maker's web service this scenario's loopback server.
// A voice link delivered by a second launch opens the join prompt, joining
// shows the call panel in the side bar beside the open book, and a link with
// a hostile room id is refused without touching any file.
// Screenshots: build/e2e/voice-join-prompt.png, build/e2e/voice-call-panel.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { identifier, makeHome, screenshot, startApp, testBinary } from "../lib/app.mjs";
import { signInWithCode } from "../lib/cloud.mjs";
import { holmesCopy, readerShowsHolmes } from "../lib/frame.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";

const EMAIL = "reader@example.com";
const ROOM = "room-e2e_1";

/** Every file below a folder, as paths relative to it. */
function filesUnder(folder, prefix = "") {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? filesUnder(join(folder, entry.name), `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`],
  );
}

describe("voice rooms", () => {
  let server;
  before(async () => {
    server = await startLoopbackServer({
      waitMs: 600_000,
      handle(request, response, url) {
        if (request.method !== "POST" || url.pathname !== "/voice/token") return false;
        const answer = { ok: true, token: "reader", livekitUrl: "wss://media.invalid" };
        response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(answer));
        return true;
      },
    });
  });
  after(() => server?.close());

  test("a voice link of a second launch offers the room; joining shows the call beside the book", async () => {
    const home = makeHome();
    home.env.OVREL_MOCK_CAPTURE_DEVICES = "1";
    const book = holmesCopy();
    const app = await startApp({ program: testBinary, home });
    try {
      const { browser } = app;
      await (await browser.$("button.rail-account")).waitForDisplayed({ timeout: 15_000 });
      await signInWithCode(app, EMAIL);
      assert.equal((await app.launchAgain([book.epub])).code, 0);
      await readerShowsHolmes(app);

      const dataFolder = join(home.data, identifier);
      // The reader saves the position it opened at a moment later: let that
      // save land first, so that the files below change only by the links.
      await browser.waitUntil(async () => existsSync(join(dataFolder, "book-locations.json")), {
        timeout: 15_000,
        timeoutMsg: "the reader never saved its position",
      });
      const filesBefore = filesUnder(dataFolder).filter((file) => !file.startsWith("logs/"));
      const prompt = await browser.$('[role="dialog"][aria-label="Voice Chat Invitation"]');

      // A hostile room id: no prompt, no request, no file.
      assert.equal((await app.launchAgain(["ovrel://voice?roomId=../books/x"])).code, 0);
      // The next link proves the first has been handled: links arrive in order.
      assert.equal((await app.launchAgain([`ovrel://voice?roomId=${ROOM}`])).code, 0);
      await prompt.waitForDisplayed({ timeout: 15_000 });
      assert.deepEqual(
        filesUnder(dataFolder).filter((file) => !file.startsWith("logs/")),
        filesBefore,
        "the refused link wrote no file",
      );
      assert.ok(!existsSync(join(dataFolder, "session-books")));
      assert.equal(server.requests.filter((r) => r.path.startsWith("/voice/")).length, 0);
      await screenshot(app, "voice-join-prompt");

      await (await prompt.$("button*=Join Call")).click();
      const status = await browser.$('[data-testid="voice-connection"]');
      await browser.waitUntil(async () => (await status.isExisting()) && (await status.getText()) === "Connected", {
        timeout: 20_000,
        timeoutMsg: "the call panel never showed a connected call",
      });
      await prompt.waitForExist({ reverse: true, timeout: 5_000 });

      const tokenRequest = server.requests.find((r) => r.method === "POST" && r.path === "/voice/token");
      assert.deepEqual(JSON.parse(tokenRequest.body.toString("utf8")), { roomId: ROOM });
      assert.match(String(tokenRequest.headers.token), /^memory-/);
      const scripted = await browser.execute(() => window.__ovrelVoiceRoom.connects);
      assert.deepEqual(scripted, [{ url: "wss://media.invalid", token: "reader" }]);

      // Two more readers join, one speaking, one muted.
      await browser.execute(() =>
        window.__ovrelVoiceRoom.setRemote([
          { id: "mara", name: "Mara Quill", isSpeaking: true, isMuted: false },
          { id: "tobias", name: "Tobias Wren", isSpeaking: false, isMuted: true },
        ]),
      );
      const panel = await browser.$('section[aria-label="Voice Chat"]');
      const panelText = () => browser.execute((section) => section.innerText, panel);
      await browser.waitUntil(async () => (await panelText()).includes("Tobias Wren"), { timeout: 5_000 });
      assert.match(await panelText(), /Mara Quill\s+Speaking/);
      assert.match(await panelText(), /Tobias Wren\s+Muted/);
      assert.equal((await browser.$$('[data-testid="voice-avatar"]')).length, 3);
      await screenshot(app, "voice-call-panel");

      await (await panel.$("button*=Leave")).click();
      await (await panel.$("button*=Start Call")).waitForDisplayed({ timeout: 5_000 });
    } finally {
      await app.stop();
      book.remove();
    }
  });
});
