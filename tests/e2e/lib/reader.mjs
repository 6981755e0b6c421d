// Helpers of the book-view scenarios: the open view's state read in the page,
// waits for the reader, screenshots, pointer input and the saved positions.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { identifier } from "./app.mjs";

export { screenshot } from "./app.mjs";
import { makeEpub, prose } from "./epub.mjs";

export const threeChapters = () =>
  makeEpub({
    title: "Three Chapters",
    author: "A. Tester",
    chapters: [
      { title: "One", body: `<h1>Chapter One</h1>${prose(40, "I.")}` },
      { title: "Two", body: `<h1>Chapter Two</h1>${prose(40, "II.")}` },
      { title: "Three", body: `<h1>Chapter Three</h1>${prose(40, "III.")}` },
    ],
  });

/** The open view's state, read in the page. */
export function readerState(app) {
  return app.browser.execute(() => {
    const view = document.querySelector("foliate-view");
    const location = view?.lastLocation;
    const spinner = document.querySelector(".foliate-reader [role=status]");
    const docs = view?.renderer?.getContents?.() ?? [];
    return {
      open: Boolean(view && view.book && !spinner && location?.cfi),
      cfi: location?.cfi ?? null,
      fraction: location?.fraction ?? null,
      index: location?.section?.current ?? null,
      flow: view?.renderer?.getAttribute("flow") ?? null,
      failure: document.querySelector(".foliate-reader [role=alert]")?.textContent ?? null,
      text: docs[0]?.doc?.body?.textContent?.slice(0, 200) ?? "",
    };
  });
}

export async function waitForReader(app, what = "the first page") {
  await app.browser.waitUntil(async () => (await readerState(app)).open, { timeout: 30_000, timeoutMsg: `no ${what}` });
  return readerState(app);
}

export const pointer = (app) => app.browser.action("pointer", { parameters: { pointerType: "mouse" } });

/** A line of the first paragraph on the page, in window coordinates. */
export const firstLine = (app) =>
  app.browser.execute(() => {
    const { doc } = document.querySelector("foliate-view").renderer.getContents()[0];
    const frame = doc.defaultView.frameElement.getBoundingClientRect();
    const paragraph = [...doc.querySelectorAll("p")].find((p) => {
      const rect = p.getClientRects()[0];
      return rect && rect.left + frame.left >= 0 && rect.right + frame.left <= window.innerWidth && rect.top + frame.top > 80;
    });
    const line = paragraph.getClientRects()[0];
    return { x: Math.round(frame.left + line.left + 8), y: Math.round(frame.top + line.top + line.height / 2) };
  });

/** A left-button drag from one point to another, through the middle. */
export const drag = (app, from, to) =>
  pointer(app)
    .move({ x: from.x, y: from.y, origin: "viewport" })
    .down({ button: 0 })
    .move({ x: Math.round((from.x + to.x) / 2), y: to.y, origin: "viewport", duration: 100 })
    .move({ x: to.x, y: to.y, origin: "viewport", duration: 100 })
    .up({ button: 0 })
    .perform();

export const clickAt = (app, x, y) => pointer(app).move({ x, y, origin: "viewport" }).down({ button: 0 }).up({ button: 0 }).perform();

/** Waits until the state changes from `before` (or `timeoutMs` passes): the new state. */
export async function changedFrom(app, before, timeoutMs = 5_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const now = await readerState(app);
    if (now.cfi !== before.cfi || Date.now() > until) return now;
    await sleep(100);
  }
}

/**
 * Waits until the page is still for `quietMs`: no relocation and no scrolling
 * of the view (the reader ignores taps for a moment after a scroll), then
 * gives the state.
 */
export async function settled(app, quietMs = 600) {
  const quietFor = () =>
    app.browser.execute(() => {
      const renderer = document.querySelector("foliate-view")?.renderer;
      if (renderer && !renderer.__scrollWatched) {
        renderer.__scrollWatched = true;
        renderer.addEventListener("scroll", () => (window.__lastReaderScroll = performance.now()));
      }
      return performance.now() - (window.__lastReaderScroll ?? 0);
    });
  let last = await readerState(app);
  for (let stillSince = Date.now(); Date.now() - stillSince < quietMs || (await quietFor()) < quietMs; ) {
    await sleep(100);
    const now = await readerState(app);
    if (now.cfi !== last.cfi) stillSince = Date.now();
    last = now;
  }
  return last;
}

export const savedLocations = (home) => {
  const file = join(home.data, identifier, "book-locations.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
};

export async function setWindowWidth(app, width) {
  await app.browser.setWindowSize(width, 700);
  await app.browser.waitUntil(async () => (await app.browser.execute(() => window.innerWidth)) === width, {
    timeout: 10_000,
    timeoutMsg: `the window did not become ${width} px wide`,
  });
}

