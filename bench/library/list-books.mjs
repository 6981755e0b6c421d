// Listing the books folder in the real page: 500 generated EPUBs (each with a
// small cover), listed cold (metadata cache empty: every book read and parsed)
// and warm (cache filled: nothing parsed), in milliseconds, with the peak
// resident memory of the page's web process (VmHWM) after each.
//
// Needs the test build (tests/e2e/run.sh makes build/test-app/ovrel):
//   xvfb-run -a -s "-screen 0 1366x768x24" node bench/library/list-books.mjs [count]
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { strToU8 } from "../../web/node_modules/fflate/esm/index.mjs";
import { identifier, makeHome, startApp, testBinary } from "../../tests/e2e/lib/app.mjs";
import { epubArchive } from "../../tests/e2e/lib/epub.mjs";

const count = Number(process.argv[2] ?? 500);
const cover = execFileSync("convert", ["-size", "200x300", "gradient:#58b9a6-#183f3a", "jpeg:-"]);
const chapter = `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>1</title></head><body>${"<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>".repeat(400)}</body></html>`;

function book(i) {
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">urn:bench:${i}</dc:identifier>
<dc:title>Generated Book ${i}</dc:title><dc:creator>Author ${i % 37}</dc:creator><dc:language>en</dc:language></metadata>
<manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
<item id="cover" href="cover.jpg" media-type="image/jpeg" properties="cover-image"/></manifest>
<spine><itemref idref="c1"/></spine></package>`;
  return epubArchive(opf, {
    "OEBPS/c1.xhtml": strToU8(chapter),
    "OEBPS/cover.jpg": [cover, { level: 0 }],
  });
}

const home = makeHome();
const books = join(home.data, identifier, "books");
mkdirSync(books, { recursive: true });
// A saved position keeps the starter book out; the folder starts empty so
// that the page's own first listing leaves the metadata cache empty.
writeFileSync(join(home.data, identifier, "book-locations.json"), JSON.stringify({ "gone.epub": "0" }));

const app = await startApp({ program: testBinary, home });
try {
  await app.browser.waitUntil(
    () => app.browser.execute(() => document.body.textContent.includes("Bring your books with you.")),
    { timeout: 60_000 },
  );
  let bytes = 0;
  for (let i = 0; i < count; ++i) {
    const data = book(i);
    bytes += data.length;
    writeFileSync(join(books, `2025-01-01-00-00-00_Generated_Book_${i}.epub`), data);
  }

  // The page's web process: the WebKit child of the app.
  const webProcess = () => {
    const pids = execFileSync("pgrep", ["-f", "WebKitWebProcess"]).toString().trim().split("\n").map(Number);
    const appPid = app.pid();
    const mine = pids.filter((pid) => {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      return Number(/PPid:\s+(\d+)/.exec(status)[1]) === appPid;
    });
    return mine[0];
  };
  const peakKiB = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${webProcess()}/status`, "utf8"))[1]);

  const time = () =>
    app.browser.executeAsync(async (done) => {
      const store = await import("/assets/book-store.js");
      const started = performance.now();
      const listed = await store.getLocalBooks();
      done({ ms: performance.now() - started, listed: listed.length, titled: listed.filter((b) => b.title).length });
    });
  const startPeak = peakKiB();
  const cold = await time();
  const coldPeak = peakKiB();
  const warm = await time();
  const warmPeak = peakKiB();
  console.log(`books: ${count} (${(bytes / 1048576).toFixed(1)} MiB on disk)`);
  console.log(`cold listing: ${cold.ms.toFixed(0)} ms (${cold.listed} listed, ${cold.titled} parsed), ${(cold.ms / count).toFixed(2)} ms a book`);
  console.log(`warm listing: ${warm.ms.toFixed(0)} ms (${warm.listed} listed), ${(warm.ms / count).toFixed(3)} ms a book`);
  console.log(
    `page peak memory (VmHWM of the web process): ${(startPeak / 1024).toFixed(0)} MiB before, ${(coldPeak / 1024).toFixed(0)} MiB after cold, ${(warmPeak / 1024).toFixed(0)} MiB after warm`,
  );
} finally {
  await app.stop();
}
