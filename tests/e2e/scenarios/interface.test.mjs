// The interface in the real window of the test build: theme, fonts, crash
// reports to the loopback endpoint, toasts. Screenshots of the window go to
// build/e2e/interface-light.png, interface-dark.png and interface-toast.png.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { readJson, repoRoot, startApp, testBinary } from "../lib/app.mjs";
import { startLoopbackServer, testSettingsFile } from "../lib/loopback.mjs";

// Both halves report to one project.
const interfaceProject = new URL(readJson(testSettingsFile).endpoints.crashReportDsn).pathname.split("/").pop();

describe("the interface", () => {
  let server;
  let app;
  let report;
  // The port may be held for minutes by another run on the machine.
  before(async () => {
    server = await startLoopbackServer();
    app = await startApp({ program: testBinary });
  }, { timeout: 660_000 });
  after(async () => {
    await app?.stop();
    await server?.close();
  });

  // Fonts and pictures loaded, animations settled, two frames painted.
  const painted = () =>
    app.browser.executeAsync(async (done) => {
      await document.fonts.ready;
      await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
      const ending = document.getAnimations().filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity);
      await Promise.all(ending.map((animation) => animation.finished.catch(() => {})));
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));
    });

  /**
   * The window as a picture in build/e2e/<name>.png, taken again until the
   * pixel at {x, y} (window coordinates) passes `shows` or 3 s have passed
   * (the screen follows the page a little later); that pixel's colour, "#rrggbb".
   */
  // Waits up to `waitMs` for the screen to show what `shows` accepts.
  const screenshot = async (name, { x, y }, shows, waitMs = 3000) => {
    const { width, height, x: left, y: top } = app.geometry();
    const file = join(repoRoot, "build/e2e", `${name}.png`);
    for (const until = Date.now() + waitMs; ; await sleep(100)) {
      execFileSync("import", ["-window", "root", "-crop", `${width}x${height}+${left}+${top}`, "+repage", file]);
      const pixel = execFileSync("convert", [file, "-format", `%[hex:p{${x},${y}}]`, "info:-"]).toString().trim();
      const colour = `#${pixel.slice(0, 6).toLowerCase()}`;
      if (shows(colour) || Date.now() > until) return colour;
    }
  };

  const theme = () =>
    app.browser.execute(() => {
      const style = getComputedStyle(document.documentElement);
      return { bg: style.getPropertyValue("--bg").trim(), body: getComputedStyle(document.body).backgroundColor };
    });
  const setDark = (on) => app.browser.execute((on) => document.documentElement.classList.toggle("dark", on), on);

  test("the themed page renders, light and dark; --bg follows the dark class", async () => {
    // The interface starts in its default dark theme; the class alone decides.
    await app.browser.waitUntil(() => app.browser.execute(() => document.documentElement.classList.contains("dark")));
    await setDark(false);
    await painted();
    // The bottom right corner of the page, away from its content, the rail on
    // the left, the scroll bar on the right and the tint at the top: the
    // page's own background.
    const { width, height } = app.geometry();
    const corner = { x: width - 40, y: height - 4 };
    assert.deepEqual(await theme(), { bg: "#f7f5ef", body: "rgb(247, 245, 239)" });
    assert.equal(await screenshot("interface-light", corner, (colour) => colour === "#f7f5ef"), "#f7f5ef");
    await setDark(true);
    try {
      await painted();
      assert.deepEqual(await theme(), { bg: "#101210", body: "rgb(16, 18, 16)" });
      assert.equal(await screenshot("interface-dark", corner, (colour) => colour === "#101210"), "#101210");
    } finally {
      await setDark(false);
    }
  });

  test("the Sora face is loaded", async () => {
    const fonts = await app.browser.executeAsync(async (done) => {
      await document.fonts.ready;
      done({
        check: document.fonts.check("1em Sora"),
        faces: [...document.fonts].filter((face) => face.family === "Sora").map((face) => face.status),
      });
    });
    // check() is also true for a family the page never declared; the face itself must be there and loaded.
    assert.deepEqual(fonts, { check: true, faces: ["loaded"] });
  });

  test("an unhandled command failure reaches the crash endpoint once, under the command's name", async () => {
    assert.deepEqual(server.events(interfaceProject), [], "nothing was reported before");
    // The page's own command wrapper (the test build keeps it a module of its
    // own, lib/build-interface.mjs), called the way interface code calls it,
    // with nobody handling the failure.
    await app.browser.execute(() => {
      import("/assets/commands.js").then(({ invoke }) => {
        invoke("no_such_cmd");
      });
    });
    await server.waitFor(() => server.events(interfaceProject).length > 0, { what: "a crash report" });
    await sleep(1500); // room for a second report, which must not come
    const envelopes = server.envelopes(interfaceProject).filter((envelope) => envelope.items.some((item) => item.header.type === "event"));
    assert.equal(envelopes.length, 1);
    const [event] = server.events(interfaceProject);
    const [exception, ...more] = event.exception.values;
    assert.deepEqual(more, []);
    assert.deepEqual(
      { type: exception.type, value: exception.value, mechanism: exception.mechanism },
      { type: "CommandError", value: "Command no_such_cmd not found", mechanism: { type: "onunhandledrejection", handled: false } },
    );
    assert.equal(event.release, "ovrel@0.1.58");
    report = event;
  });

  test("the report names the platform linux", () => {
    assert.equal(report?.tags["app.platform"], "linux");
  });

  test("a toast appears and is gone 5 s later", async () => {
    // Nothing on the start page shows a toast yet, so the test calls the
    // toast container's own addToast, found through React's record of the
    // mounted component (its useToast() value).
    const addedAt = Date.now();
    const shown = await app.browser.execute((message) => {
      const container = document.querySelector('[data-testid="toast-container"]');
      const fiberKey = Object.keys(container).find((key) => key.startsWith("__reactFiber$"));
      for (let fiber = container[fiberKey]; fiber; fiber = fiber.return) {
        for (let hook = fiber.memoizedState; hook && typeof hook === "object" && "next" in hook; hook = hook.next) {
          const toasts = Array.isArray(hook.memoizedState) ? hook.memoizedState[0] : null;
          if (typeof toasts?.addToast === "function") {
            window.__e2eToastAt = performance.now();
            toasts.addToast(message, "info");
            return true;
          }
        }
      }
      return false;
    }, "Saved to your library");
    assert.ok(shown, "the toast container's addToast was not found");
    const toast = await app.browser.$('[data-testid="toast-container"] [role="status"]');
    await toast.waitForDisplayed({ timeout: 2000 });
    assert.equal(await toast.getText(), "Saved to your library");
    // On the screen too: the middle of the toast leaves the page's background.
    const { x, y, width, height } = await app.browser.execute((element) => element.getBoundingClientRect().toJSON(), toast);
    const middle = { x: Math.round(x + width / 2), y: Math.round(y + height / 2) };
    // On a busy machine the first paint of the toast can take seconds: wait
    // for it as long as the toast stays (it is dismissed 5 s after it came).
    const colour = await screenshot("interface-toast", middle, (colour) => colour !== "#f7f5ef", addedAt + 4800 - Date.now());
    assert.notEqual(colour, "#f7f5ef", "the toast never showed on the screen");
    const gone = await app.browser.executeAsync((done) => {
      const poll = () => {
        const present = document.querySelector('[data-testid="toast-container"] [role="status"]');
        if (!present) return done(performance.now() - window.__e2eToastAt);
        if (performance.now() - window.__e2eToastAt > 10_000) return done(null);
        requestAnimationFrame(poll);
      };
      poll();
    });
    // Dismissed at 5 s, then a 0.2 s exit animation.
    assert.ok(gone !== null && gone >= 5000 && gone < 6500, `gone after ${gone} ms`);
  });
});
