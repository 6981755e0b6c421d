// The harness itself: a test's processes and folders are its own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { processesWith, startApp } from "../lib/app.mjs";

// The web view's processes outlive the app for a moment and write into its
// cache folder: removing the home under them fails now and then.
test("stopping the app waits for its web processes before the home goes", async () => {
  const app = await startApp();
  await app.stop({ keepHome: true });
  assert.deepEqual(processesWith("OVREL_E2E_START", app.mark), []);
  app.home.remove();
  assert.equal(existsSync(app.home.root), false);
});
