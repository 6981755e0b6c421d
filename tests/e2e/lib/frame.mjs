// Helpers of the frame's scenarios: a copy of the starter book to open, the
// reader's state, window pictures and the title bar's theme variant.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repoRoot } from "./app.mjs";

export { screenshot } from "./app.mjs";

const starterBook = join(repoRoot, "web/public/books/the-adventures-of-sherlock-holmes.epub");

/** A copy of the starter book under another name in a folder of its own: {epub, remove()}. */
export function holmesCopy() {
  const folder = mkdtempSync(join(tmpdir(), "ovrel-frame-books-"));
  const epub = join(folder, "sherlock-holmes.epub");
  copyFileSync(starterBook, epub);
  return { epub, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

/** Waits until the reader layer is shown over a hidden library, holding a book whose title names Holmes. */
export async function readerShowsHolmes(app) {
  await app.browser.waitUntil(
    () =>
      app.browser.execute(() => {
        const reader = document.querySelector(".reader-layer");
        const library = document.querySelector(".app-shell")?.parentElement;
        return (
          Boolean(reader) &&
          !reader.hasAttribute("aria-hidden") &&
          library?.getAttribute("aria-hidden") === "true" &&
          /holmes/i.test(reader.innerText)
        );
      }),
    { timeout: 20_000, timeoutMsg: "the reader never showed the book" },
  );
}

/** The window as a picture in build/e2e/<name>.png, once fonts, pictures, animations and two frames are done. */

/** The GTK theme variant that the window asks of the window manager: "dark", or null when none. */
export function titleBarVariant() {
  const out = execFileSync("xprop", ["-name", "Ovrel", "_GTK_THEME_VARIANT"]).toString();
  return /"dark"/.test(out) ? "dark" : null;
}

