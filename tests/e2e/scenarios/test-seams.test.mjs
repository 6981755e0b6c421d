// The end-to-end seams of the test build: dialogs answered from a scripted
// queue, opened URLs recorded instead of opened.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { binary, makeHome, startApp, testBinary } from "../lib/app.mjs";

describe("test seams", () => {
  test("dialogs take scripted answers and opened URLs are recorded", async () => {
    const home = makeHome();
    const answers = join(home.root, "answers.json");
    const dialogs = join(home.root, "dialogs.log");
    const opened = join(home.root, "opened.txt");
    writeFileSync(answers, JSON.stringify(["Remove", ["/books/a.epub"], null]));
    Object.assign(home.env, { OVREL_TEST_DIALOG_ANSWERS: answers, OVREL_TEST_DIALOG_LOG: dialogs, OVREL_TEST_OPENED_URLS: opened });
    const app = await startApp({ program: testBinary, home });
    try {
      const ok = (value) => ({ ok: true, value });
      assert.deepEqual(
        await app.invoke("plugin:dialog|message", { message: "Remove Gutenberg from the Store?", kind: "warning", buttons: { ok: "Remove", cancel: "Cancel" } }),
        ok("Remove"),
      );
      assert.deepEqual(
        await app.invoke("plugin:dialog|open", { options: { multiple: true, filters: [{ name: "EPUB", extensions: ["epub"] }] } }),
        ok(["/books/a.epub"]),
      );
      assert.deepEqual(await app.invoke("plugin:dialog|save", { options: { defaultPath: "ovrel-quote.png" } }), ok(null));
      const empty = await app.invoke("plugin:dialog|message", { message: "one too many" });
      assert.equal(empty.reason, `no scripted dialog answer left in ${answers}`);

      const logged = readFileSync(dialogs, "utf8").trim().split("\n").map((line) => JSON.parse(line));
      assert.deepEqual(logged.map((d) => d.dialog), ["message", "open", "save", "message"]);
      assert.deepEqual(logged[0].buttons, ["Remove", "Cancel"]);
      assert.deepEqual(logged[1].filters, [{ name: "EPUB", extensions: ["epub"] }]);

      assert.deepEqual(await app.invoke("plugin:opener|open_url", { url: "https://example.com/sign-in?x=1" }), ok(null));
      assert.equal((await app.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" })).ok, false);
      assert.equal(readFileSync(opened, "utf8"), "https://example.com/sign-in?x=1\n");
    } finally {
      await app.stop();
    }
  });

  test("the product has none of them", () => {
    // Both programs link the same libraries; only the test build links the seams.
    const [product, test] = [readFileSync(binary), readFileSync(testBinary)];
    for (const name of ["OVREL_TEST_DIALOG_ANSWERS", "OVREL_TEST_OPENED_URLS"]) {
      assert.equal(product.includes(name), false, `${binary} reads ${name}`);
      assert.equal(test.includes(name), true, `${testBinary} lacks ${name}`);
    }
  });
});
