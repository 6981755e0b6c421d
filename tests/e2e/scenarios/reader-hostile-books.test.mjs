// Hostile books in the real window (test build): a section nested 100,000
// elements deep and a book whose first section inflates to 512 MiB. Each is
// opened by a second launch while a page call polls the window throughout:
// the book opens or shows the book view's failure text, the window keeps
// answering, and the web process stays under 1.5 GB resident; the library
// keeps both files. An ordinary book is opened first, so the reader's own
// first start is not counted against them.
//
// The figures (slowest page call, time to the outcome, peak resident size of
// the web processes) are printed for each book. On a quiet machine the
// calls answer within a second and the outcome comes within 10 s; the bounds
// asserted here are wider, so that a busy machine does not fail the file,
// and still catch the faults they guard (a window frozen for 30 s and more,
// a book that never fails, gigabytes resident).
// Screenshot: build/e2e/reader-hostile-book.png.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { identifier, makeHome, processesWith, startApp, testBinary } from "../lib/app.mjs";
import { deeplyNestedBook, inflatingBook } from "../lib/hostile-books.mjs";
import { screenshot, threeChapters } from "../lib/reader.mjs";

const OPEN_ERROR = "This book couldn't be opened. Go back to your library and try importing it again.";
const ANSWER_MS = 5_000;
const OUTCOME_MS = 30_000;
const RESIDENT_LIMIT_KIB = 1.5 * 1024 * 1024;

/** The web view's web processes of this app. */
const webProcesses = (app) =>
  processesWith("OVREL_E2E_START", app.mark).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });

const statusField = (pid, name) => {
  try {
    return Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
  } catch {
    return 0;
  }
};

/** Restarts the peak-resident counters of the web processes (the kernel's "5" to clear_refs). */
const resetPeaks = (app) => {
  for (const pid of webProcesses(app)) writeFileSync(`/proc/${pid}/clear_refs`, "5");
};
const peakResidentKiB = (app) => Math.max(0, ...webProcesses(app).map((pid) => statusField(pid, "VmHWM")));

/**
 * Opens the book by a second launch and polls the page until the book is
 * shown or has failed (and a little after): the slowest answer, the time to
 * the outcome and the outcome.
 */
async function openWhilePolling(app, file) {
  resetPeaks(app);
  const started = Date.now();
  const launched = app.launchAgain([file]);
  let slowest = 0;
  let outcome = null;
  let outcomeMs = null;
  for (;;) {
    const asked = Date.now();
    const state = await app.browser.execute(() => {
      const view = document.querySelector("foliate-view");
      const spinner = document.querySelector(".foliate-reader [role=status]");
      return {
        failure: document.querySelector(".foliate-reader [role=alert]")?.textContent ?? null,
        open: Boolean(view?.book && !spinner && view.lastLocation?.cfi),
        key: document.querySelector("[data-open-book-key]")?.getAttribute("data-open-book-key") ?? null,
      };
    });
    const now = Date.now();
    slowest = Math.max(slowest, now - asked);
    if (!outcome && state.key?.includes(file.split("/").pop().replace(/\.epub$/, "")) && (state.failure || state.open)) {
      outcome = state.failure ?? "opened";
      outcomeMs = now - started;
    }
    // The outcome, then a while more: work left running after it must not stall the window either.
    if ((outcome && now - started > outcomeMs + 2_000) || now - started > 40_000) break;
    await sleep(100);
  }
  assert.equal((await launched).code, 0);
  return { slowest, outcome, outcomeMs, peakMiB: Math.round(peakResidentKiB(app) / 1024) };
}

describe("hostile books", () => {
  test("a deeply nested section and an inflating section leave the window answering", async () => {
    const home = makeHome();
    const nested = join(home.root, "deeply-nested.epub");
    const inflating = join(home.root, "inflating.epub");
    writeFileSync(nested, deeplyNestedBook());
    writeFileSync(inflating, await inflatingBook());
    const plain = join(home.root, "three-chapters.epub");
    writeFileSync(plain, threeChapters());
    const app = await startApp({ program: testBinary, home });
    try {
      await app.browser.$(".app-shell").waitForExist({ timeout: 10_000 });
      // An ordinary book first: the reader's modules load, and its figures are the baseline.
      const baseline = await openWhilePolling(app, plain);
      console.log(`# three-chapters.epub: ${JSON.stringify(baseline)}`);
      assert.equal(baseline.outcome, "opened");
      for (const file of [nested, inflating]) {
        const result = await openWhilePolling(app, file);
        console.log(`# ${file.split("/").pop()}: ${JSON.stringify(result)}`);
        assert.ok(result.outcome, `${file}: neither opened nor failed`);
        assert.ok(result.outcome === "opened" || result.outcome === OPEN_ERROR, `${file}: ${result.outcome}`);
        assert.ok(result.outcomeMs <= OUTCOME_MS, `${file}: outcome after ${result.outcomeMs} ms`);
        assert.ok(result.slowest <= ANSWER_MS, `${file}: a page call took ${result.slowest} ms`);
        assert.ok(result.peakMiB * 1024 < RESIDENT_LIMIT_KIB, `${file}: web process peaked at ${result.peakMiB} MiB`);
        if (file === inflating) {
          assert.equal(result.outcome, OPEN_ERROR);
          await screenshot(app, "reader-hostile-book");
        }
      }
      // The library keeps the refused books (the starter book sits beside them).
      const kept = readdirSync(join(home.data, identifier, "books"));
      for (const name of ["deeply-nested", "inflating"]) assert.ok(kept.some((file) => file.endsWith(`_${name}.epub`)), `books kept: ${kept.join(", ")}`);
    } finally {
      await app.stop();
    }
  });
});
