// What a hostile page script or a careless user can throw at the app, in the
// real window: the app answers with an error and keeps serving.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { identifier, startApp } from "../lib/app.mjs";

describe("hostile input", () => {
  let app;
  before(async () => (app = await startApp()));
  after(() => app?.stop());

  test("reads of a FIFO fail at once and do not starve the asset server", async () => {
    execFileSync("mkfifo", [join(app.home.data, identifier, "pipe")]);
    const outcome = await app.browser.executeAsync(async (done) => {
      const calls = Array.from({ length: 600 }, () =>
        window.__OVREL_IPC__.invoke("plugin:fs|read_file", { path: "pipe", options: { baseDir: "AppData" } }).then(
          () => "read",
          (reason) => String(reason).replace(/^cannot read .*: /, ""),
        ),
      );
      const replies = [...new Set(await Promise.all(calls))];
      const page = await fetch("/index.html");
      done({ replies, page: page.status });
    });
    assert.deepEqual(outcome, { replies: ["not a regular file"], page: 200 });
  });

  test("a getter on Object.prototype does not see the bridge's key", async () => {
    const outcome = await app.browser.executeAsync(async (done) => {
      const seen = [];
      const names = ["signal", "mode", "credentials", "cache", "redirect", "referrer", "referrerPolicy", "integrity",
        "keepalive", "priority", "window", "duplex", Symbol.iterator];
      for (const name of names) {
        Object.defineProperty(Object.prototype, name, {
          configurable: true,
          get() {
            seen.push(this);
            return undefined;
          },
        });
      }
      let reply;
      try {
        reply = await window.__OVREL_IPC__.invoke("plugin:os|platform");
      } finally {
        for (const name of names) delete Object.prototype[name];
      }
      const leaked = seen.filter((object) => JSON.stringify(object ?? null)?.includes("Ovrel-Ipc-Key")).length;
      done({ reply, leaked });
    });
    assert.deepEqual(outcome, { reply: "linux", leaked: 0 });
  });
});
