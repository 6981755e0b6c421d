// Runs alone: it checks on the audio clock when each sentence is reported.
// The read-aloud engine in the real window of the test build, through the
// test build's probe module (web/read-aloud/e2eProbe.ts): sentences played by
// the web audio queue on the page's own audio clock, and a spoken sentence
// mapped onto a section of the starter book and selected as the highlight.
// Screenshot: build/e2e/read-aloud-highlight.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { repoRoot, startApp, testBinary } from "../lib/app.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";

describe("read-aloud in the real window", () => {
  let server;
  let app;
  before(async () => {
    server = await startLoopbackServer();
    app = await startApp({ program: testBinary, sound: true });
  });
  after(async () => {
    try {
      await app?.stop();
    } finally {
      await server?.close();
    }
  });

  test("three sentences play back to back on the audio clock and complete on time", async () => {
    // Long enough that a timer late under a busy machine still reports inside its sentence.
    const seconds = [1.2, 1.5, 1.8];
    const total = seconds.reduce((a, b) => a + b);
    // The web view lets audio start only from a user's action, as the play
    // button's press: the sentences start from a click on a button of the page.
    await app.browser.executeAsync(
      (seconds, done) =>
        import("/assets/read-aloud-probe.js").then((probe) => {
          const button = document.createElement("button");
          button.id = "read-aloud-probe-play";
          button.textContent = "Play";
          button.style.cssText = "position:fixed;left:16px;top:16px;z-index:2147483647;padding:16px";
          button.onclick = () => (window.__readAloudProbePlayback = probe.playSyntheticSentences(seconds));
          document.body.append(button);
          done();
        }),
      seconds,
    );
    await app.browser.$("#read-aloud-probe-play").click();
    // Times are on the audio clock: the web view renders a little ahead of the
    // sound card, so the wall clock is no measure of when a sentence sounds.
    const report = await app.browser.executeAsync((done) =>
      window.__readAloudProbePlayback.then(done, (error) => done({ probeError: String(error?.stack ?? error) })),
    );
    assert.equal(report.probeError, undefined);
    assert.deepEqual(report.errors, []);
    assert.equal(report.contextState, "running", "the audio clock runs (a sound server is needed)");
    assert.equal(report.scheduled.length, 3);
    for (let k = 0; k < 3; ++k) {
      const { startAt, endAt } = report.scheduled[k];
      assert.ok(Math.abs(endAt - startAt - seconds[k]) < 1e-9, `sentence ${k} lasts ${endAt - startAt} s`);
      if (k > 0) assert.equal(startAt, report.scheduled[k - 1].endAt, `sentence ${k} starts as ${k - 1} ends`);
      // Reported while it sounds (the report comes from a wall-clock timer or the previous end).
      const started = report.startedAt[k];
      assert.ok(started >= startAt - 0.15 && started < endAt, `sentence ${k} reported at ${started}, due ${startAt} to ${endAt}`);
      assert.ok(report.endedAt[k] >= endAt - 0.01, `sentence ${k} ended at ${report.endedAt[k]}, due ${endAt}`);
    }
    const onClock = report.completedAt - report.scheduled[0].startAt;
    assert.ok(onClock >= total - 0.01 && onClock <= total + 0.15, `completed ${onClock} s after the first start on the audio clock`);
  });

  test("a sentence across an emphasis is selected exactly as the spoken sentence", async () => {
    const result = await app.browser.executeAsync((done) =>
      import("/assets/read-aloud-probe.js")
        .then(async (probe) => probe.highlightSentence(await probe.openStarterSection(), "always the woman"))
        .then(done, (error) => done({ probeError: String(error?.stack ?? error) })),
    );
    assert.equal(result?.probeError, undefined);
    assert.equal(result.text, "TO Sherlock Holmes she is always the woman.");
    assert.equal(result.selected, result.text);
    assert.equal(result.isSpokenSentence, true);
    assert.equal(result.acrossEmphasis, true);
    assert.equal(result.startNode, "TO Sherlock Holmes she is always ");
    assert.match(result.endNode, /^ woman\. I have seldom heard/);
    assert.ok(result.rect.bottom > result.rect.top && result.rect.right > result.rect.left, "the sentence is laid out");

    await app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 200))));
    const { width, height, x, y } = app.geometry();
    execFileSync("import", ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "+repage", join(repoRoot, "build/e2e/read-aloud-highlight.png")]);
  });
});
