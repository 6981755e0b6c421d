// The page under its content security policy, in the real window of the test
// build (the program's own policy, with the loopback hosts of lib/settings.json).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startApp, testBinary } from "../lib/app.mjs";
import { startLoopbackServer } from "../lib/loopback.mjs";

const nonceIn = (policy) => /'nonce-([^']+)'/.exec(policy)?.[1];
const withoutNonces = (policy) => policy.replace(/'nonce-[^']+'/g, "'nonce'");
const directive = (policy, name) =>
  policy
    .split(";")
    .map((part) => part.trim())
    .find((part) => part.startsWith(`${name} `));

describe("the page's content security policy", () => {
  let server;
  let app;
  // The port may be held for minutes by another run on the machine.
  before(async () => {
    server = await startLoopbackServer();
    app = await startApp({ program: testBinary });
  }, { timeout: 660_000 });
  after(async () => {
    await app?.stop();
    await server?.close();
  });

  // Waits for the page's fonts and pictures and two frames, then reports
  // what the page loaded and the violations heard since its first script
  // (the analytics stand-in of lib/loopback.mjs) ran. The fresh home gets the
  // starter book, whose cover Home shows once its data arrives; covers load
  // lazily, which on a busy machine takes seconds: wait until the cover is
  // there and every picture has finished, loaded or failed, before judging them.
  const loadedPage = async () => {
    await app.browser
      .waitUntil(
        () =>
          app.browser.execute(() => {
            for (const image of document.images) image.decode().catch(() => {});
            return (
              Boolean(window.__e2eViolations) &&
              document.querySelector(".library-cover__image") !== null &&
              [...document.images].every((image) => image.complete)
            );
          }),
        { timeout: 60_000, interval: 100 },
      )
      .catch(() => {}); // what is still missing shows in the report
    return app.browser.executeAsync(async (done) => {
      await document.fonts.ready;
      await new Promise((frame) => requestAnimationFrame(() => requestAnimationFrame(frame)));
      done({
        violations: window.__e2eViolations ?? "the analytics script did not run",
        rendered: document.getElementById("root").childElementCount > 0,
        emptyStyleSheets: [...document.styleSheets].filter((sheet) => sheet.cssRules.length === 0).map((sheet) => sheet.href),
        failedFonts: [...document.fonts].filter((face) => face.status === "error").map((face) => face.family),
        sora: [...document.fonts].some((face) => face.family === "Sora" && face.status === "loaded"),
        brokenImages: [...document.images].filter((image) => !image.complete || image.naturalWidth === 0).map((image) => image.src),
        nonce: document.querySelector("script[nonce]")?.nonce ?? "",
      });
    });
  };

  const assertCleanLoad = (page) => {
    assert.deepEqual(page.violations, []);
    assert.deepEqual(
      { rendered: page.rendered, emptyStyleSheets: page.emptyStyleSheets, failedFonts: page.failedFonts, sora: page.sora, brokenImages: page.brokenImages },
      { rendered: true, emptyStyleSheets: [], failedFonts: [], sora: true, brokenImages: [] },
    );
    assert.match(page.nonce, /^\d+$/);
  };

  test("a load of the page breaks no rule, from its first byte", async () => {
    // The page in a frame of itself: until it arrives the frame shows its
    // initial empty document, whose window the page then takes over, so a
    // listener added at once hears the whole load.
    const seen = await app.browser.executeAsync(async (done) => {
      const frame = document.createElement("iframe");
      frame.src = "/index.html";
      document.body.append(frame);
      const view = frame.contentWindow;
      view.__e2eKept = true;
      const violations = [];
      view.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.effectiveDirective} ${e.blockedURI}`), true);
      await new Promise((loaded) => frame.addEventListener("load", loaded, { once: true }));
      await view.document.fonts.ready;
      await new Promise((settle) => setTimeout(settle, 500));
      const duringLoad = [...violations];
      // The same listener hears a script without the nonce: it listens to the page itself.
      const script = view.document.createElement("script");
      script.textContent = "window.__e2eRan = true";
      view.document.body.append(script);
      // The violation is reported by a task of its own: wait for it (a busy machine takes a while).
      for (let waited = 0; violations.length === duringLoad.length && waited < 10_000; waited += 20) {
        await new Promise((settle) => setTimeout(settle, 20));
      }
      const result = {
        kept: view.__e2eKept === true,
        url: view.location.href,
        rendered: view.document.getElementById("root").childElementCount > 0,
        duringLoad,
        afterwards: violations.slice(duringLoad.length),
        ran: view.__e2eRan === true,
      };
      frame.remove();
      done(result);
    });
    assert.deepEqual(seen, {
      kept: true,
      url: "app://localhost/index.html",
      rendered: true,
      duringLoad: [],
      afterwards: ["script-src-elem inline"],
      ran: false,
    });
  });

  test("the window's page loads every resource with no violation", async () => {
    assertCleanLoad(await loadedPage());
  });

  test("an inline script without the nonce is blocked; one with the page's nonce runs", async () => {
    const seen = await app.browser.executeAsync(async (done) => {
      const events = [];
      const listener = (e) => events.push({ directive: e.effectiveDirective, blocked: e.blockedURI, policy: e.originalPolicy });
      addEventListener("securitypolicyviolation", listener, true);
      const nonce = document.querySelector("script[nonce]").nonce;
      for (const which of ["without", "with"]) {
        const script = document.createElement("script");
        if (which === "with") script.nonce = nonce;
        script.textContent = `window.__e2eRan = (window.__e2eRan ?? []).concat(${JSON.stringify(which)})`;
        document.body.append(script);
      }
      // Each violation is reported by a task of its own: wait for one, then let any second one arrive too.
      for (let waited = 0; events.length === 0 && waited < 10_000; waited += 20) await new Promise((settle) => setTimeout(settle, 20));
      await new Promise((settle) => setTimeout(settle, 200));
      removeEventListener("securitypolicyviolation", listener, true);
      const served = (await fetch(location.href)).headers.get("Content-Security-Policy");
      done({ events, ran: window.__e2eRan ?? [], nonce, served, heardFirst: window.__e2eViolations.length });
    });
    assert.deepEqual(seen.ran, ["with"]);
    assert.deepEqual(
      seen.events.map(({ directive, blocked }) => ({ directive, blocked })),
      [{ directive: "script-src-elem", blocked: "inline" }],
    );
    assert.equal(seen.heardFirst, 1, "the page's first script hears violations too");
    // The policy in force is the one the program serves, with this page's nonce.
    const [{ policy }] = seen.events;
    assert.equal(nonceIn(policy), seen.nonce);
    assert.equal(withoutNonces(policy), withoutNonces(seen.served));
    assert.notEqual(nonceIn(seen.served), seen.nonce);
    assert.doesNotMatch(directive(policy, "script-src"), /'unsafe-inline'|'unsafe-eval'/);
  });

  test("each page load carries a fresh nonce and loads without a violation", async () => {
    const first = (await loadedPage()).nonce;
    await app.browser.refresh();
    await app.ready();
    const again = await loadedPage();
    assertCleanLoad(again);
    assert.notEqual(again.nonce, first);
  });
});
