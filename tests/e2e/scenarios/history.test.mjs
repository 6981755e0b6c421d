// Reading history in the real window of the test build, signed out: a minute
// spent in a book, a few seconds of it heard with a generated Korvex voice,
// lands in the history file and in the Home panel, and both survive a restart;
// a seeded year of history draws the activity chart and the week's books.
// Screenshots: build/e2e/history-after-reading.png, build/e2e/history-panel.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { identifier, makeHome, startApp, testBinary } from "../lib/app.mjs";
import { makeEpub } from "../lib/epub.mjs";
import { installKorvexModel } from "../lib/korvex.mjs";
import { screenshot } from "../lib/frame.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";
import { waitForReader } from "../lib/reader.mjs";

const STARTER_KEY = "https://www.gutenberg.org/ebooks/48320";

const historyFile = (home) => join(home.data, identifier, "reading-history-v1.json");
const readHistory = (home) => (existsSync(historyFile(home)) ? JSON.parse(readFileSync(historyFile(home), "utf8")).history : null);

const pad = (n) => String(n).padStart(2, "0");
const dateKey = (date) => `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;

/** The panel's texts, read in the page. */
const panel = (app) =>
  app.browser.execute(() => {
    const section = document.querySelector(".reading-history");
    return {
      shown: Boolean(section),
      summary: [...(section?.querySelectorAll(".history-summary > div") ?? [])]
        .map((figure) => [...figure.children].map((part) => part.textContent).join(": "))
        .join(", "),
      books: [...(section?.querySelectorAll(".history-book-toggle") ?? [])].map((b) => b.innerText.replace(/\s+/g, " ")),
      alert: section?.querySelector("[role=alert]")?.textContent ?? null,
      cells: section?.querySelectorAll(".reading-activity__cell").length ?? 0,
    };
  });

async function waitForPanel(app, check, what, timeoutMs = 30_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const last = await panel(app);
    if (check(last)) return last;
    if (Date.now() > until) assert.fail(`${what}: ${JSON.stringify(last)}`);
    await sleep(250);
  }
}

/**
 * A year of reading up to today: most days a session or two, longer at
 * weekends, a few quiet weeks; this week three books, one of them the starter book.
 */
function seededYear(deviceId) {
  const books = [
    { contentKey: STARTER_KEY, title: "The Adventures of Sherlock Holmes", author: "Arthur Conan Doyle" },
    { contentKey: "urn:seed:middlemarch", title: "Middlemarch", author: "George Eliot" },
    { contentKey: "urn:seed:moby-dick", title: "Moby-Dick", author: "Herman Melville" },
  ];
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const entries = [];
  const today = new Date();
  for (let back = 360; back >= 0; --back) {
    const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back, 12);
    const quiet = Math.floor(back / 7) % 9 === 4;
    if (back > 0 && (quiet || random() < 0.22)) continue;
    const weekend = day.getDay() === 0 || day.getDay() === 6;
    // Today all three books; before, one book at a time for weeks on end.
    for (const book of back === 0 ? books : [books[Math.floor(back / 40) % 3]]) {
      const short = back % 50 === 13;
      const reading = short ? 30 : Math.round((weekend ? 1400 : 500) * random() * 2 + 20);
      const listening = !short && random() < 0.35 ? Math.round(900 * random()) : 0;
      const id = `seed-${back}-${books.indexOf(book)}`;
      entries.push({ id, userId: "", deviceId, ...book, date: dateKey(day), readingSeconds: reading, listeningSeconds: listening });
    }
  }
  return { version: 2, deviceId, entries, dirty: {}, received: [], mergeChoices: {} };
}

describe("reading history", () => {
  let server;
  before(async () => {
    server = await startLoopbackServer({ waitMs: 300_000 });
  }, { timeout: 360_000 });
  after(() => server?.close());

  test("a minute in a book with a few seconds heard shows in the history file and the Home panel, also after a restart", { timeout: 600_000 }, async () => {
    const home = makeHome();
    installKorvexModel(home);
    const book = join(home.root, "A Short Listen.epub");
    writeFileSync(
      book,
      makeEpub({
        title: "A Short Listen",
        author: "E. Tester",
        chapters: [
          { title: "One", body: "<p>The rain had stopped by morning.</p>" },
          { title: "Two", body: "<p>Then the town woke up.</p>" },
        ],
      }),
    );
    let app = await startApp({ program: testBinary, home, args: [book], sound: true });
    try {
      await waitForReader(app);
      const openedAt = Date.now();
      assert.equal(await app.browser.execute(() => document.hasFocus()), true, "the window has the focus, so reading counts");

      // A few seconds heard with the generated voice, started by a click as the play
      // button would. Each sample counts no more than the wall-clock time since the
      // previous one, so what is recorded may fall short of what played when the
      // audio clock stalls and catches up on a busy machine.
      await app.browser.executeAsync((done) =>
        import("/assets/history-probe.js").then((probe) => {
          const button = document.createElement("button");
          button.id = "history-probe-listen";
          button.textContent = "Listen";
          button.style.cssText = "position:fixed;right:16px;bottom:16px;z-index:2147483647;padding:16px";
          button.onclick = () =>
            // No time limit of its own: on a busy machine the first sentence can take minutes to render.
            probe.listenToOpenBook(4, { timeoutMs: Infinity }).then(
              (report) => (window.__historyProbeReport = report),
              (error) => (window.__historyProbeReport = { errors: [String(error?.stack ?? error)] }),
            );
          document.body.append(button);
          done();
        }),
      );
      await app.browser.$("#history-probe-listen").click();
      let report;
      await app.browser.waitUntil(async () => (report = await app.browser.execute(() => window.__historyProbeReport)), {
        timeout: 420_000,
        interval: 500,
        timeoutMsg: "listening never ended",
      });
      assert.deepEqual(report.errors, []);
      assert.ok(report.playedSeconds >= 4, `${report.playedSeconds} s played (${report.statuses.join(", ")})`);
      assert.equal(report.context?.title, "A Short Listen");

      // The rest of a minute of reading (the probe is no session of the app's, so its
      // listening time counts as reading too), then back to the library, which records what was read.
      await sleep(Math.max(0, openedAt + 61_000 - Date.now()));
      await app.browser.$('button[aria-label="Back to library"]').click();
      const readFor = (Date.now() - openedAt) / 1000;
      const ours = (file) => (file?.entries ?? []).filter((e) => e.title === "A Short Listen");
      const total = (file, kind) => ours(file).reduce((sum, e) => sum + e[kind], 0);
      let file;
      await app.browser.waitUntil(() => total((file = readHistory(home)), "readingSeconds") >= 60, {
        timeout: 10_000,
        timeoutMsg: "a minute of reading never reached the history file",
      });
      const reading = total(file, "readingSeconds");
      const listening = total(file, "listeningSeconds");
      assert.ok(reading <= readFor + 1, `${reading} s of reading recorded for ${readFor} s in the book`);
      // Every stretch the samples handed over is in the file, and no more than played.
      assert.ok(report.recordedSeconds > 0 && report.recordedSeconds <= report.playedSeconds + 0.01, `${report.recordedSeconds} s sampled, ${report.playedSeconds} s played`);
      assert.ok(Math.abs(listening - report.recordedSeconds) < 0.01, `${listening} s of listening in the file, ${report.recordedSeconds} s sampled`);
      assert.equal(file.version, 2);
      assert.match(file.deviceId, /^[0-9a-f-]{36}$/);
      assert.deepEqual(
        ours(file).map((e) => ({ userId: e.userId, author: e.author, date: e.date })),
        [{ userId: "", author: "E. Tester", date: dateKey(new Date()) }],
      );

      // A book opened from the system shows the Library tab behind it; the panel is on Home.
      await app.browser.$(".rail-navigation").$("button=Home").click();
      // The panel shows what the file holds (a last record may land after the look above).
      const minutes = (seconds) => `${Math.floor(seconds / 60)} min`;
      const shown = await waitForPanel(app, (p) => {
        const now = readHistory(home);
        const [reading, listening] = [total(now, "readingSeconds"), total(now, "listeningSeconds")];
        return (
          p.books.length === 1 &&
          p.books[0].replace(/^Aa /, "").startsWith(`A Short Listen E. Tester ${minutes(reading)} reading <1 min listening`) &&
          p.summary === `Reading & listening: ${minutes(reading + listening)}, Active days: 1`
        );
      }, "the book in the panel as the file has it");
      assert.equal(shown.alert, null);

      await app.stop({ keepHome: true });
      const before = readFileSync(historyFile(home), "utf8");
      app = await startApp({ program: testBinary, home });
      const again = await waitForPanel(app, (p) => p.books.length === 1, "the book in the panel after a restart");
      assert.deepEqual(again.books, shown.books);
      await screenshot(app, "history-after-reading");
      assert.equal(readFileSync(historyFile(home), "utf8"), before, "loading wrote nothing");
    } finally {
      await app.stop();
    }
  });

  test("a seeded year draws the activity chart and this week's books", { timeout: 120_000 }, async () => {
    const home = makeHome();
    mkdirSync(join(home.data, identifier), { recursive: true });
    const seeded = seededYear("e2e-device");
    writeFileSync(historyFile(home), JSON.stringify({ history: seeded }));
    const app = await startApp({ program: testBinary, home });
    try {
      const shown = await waitForPanel(app, (p) => p.books.length === 3 && p.cells === 364, "three books this week");
      assert.equal(shown.alert, null);
      const levels = await app.browser.execute(() =>
        [...document.querySelectorAll(".reading-activity__cell")].map((cell) => cell.className.match(/level-(\d)/)[1]).join(""),
      );
      assert.ok(new Set(levels).size === 5, `all five levels appear: ${levels}`);
      // The scroller shows the current week at its right edge.
      const scrolled = await app.browser.execute(() => {
        const scroller = document.querySelector(".reading-activity__scroller");
        return scroller.scrollLeft + scroller.clientWidth >= scroller.scrollWidth - 1;
      });
      assert.ok(scrolled, "the chart is scrolled to the current week");
      await app.browser.$(".history-book-toggle").click();
      await app.browser.$(".history-days").waitForExist({ timeout: 5_000 });
      await screenshot(app, "history-panel");
      assert.deepEqual(readHistory(home), seeded, "a version-2 file is read as it is");
    } finally {
      await app.stop();
    }
  });
});
