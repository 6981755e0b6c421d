// The share dialog in the real window: a selection's Share opens it, Save
// writes the quote card where the save dialog (answered by the test seam)
// points, and the card is a 1080 × 1350 PNG drawn with the app's own fonts.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, repoRoot, startApp, testBinary } from "../lib/app.mjs";
import { screenshot, threeChapters } from "../lib/reader.mjs";
import { shareDialog as dialog, shareSelection } from "../lib/share.mjs";

/** Pixels of a PNG, decoded by the page: [r, g, b] at each point. */
const pixelsOf = (app, png, points) =>
  app.browser.executeAsync(
    (base64, at, done) => {
      const image = new Image();
      image.onload = () => {
        const canvas = document.createElement("canvas");
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0);
        done(at.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3))));
      };
      image.onerror = () => done(null);
      image.src = `data:image/png;base64,${base64}`;
    },
    png.toString("base64"),
    points,
  );

const near = (actual, expected, tolerance, what) =>
  assert.ok(
    actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance),
    `${what}: ${actual} is not within ${tolerance} of ${expected}`,
  );

describe("the quote card", () => {
  test("Share on a selection opens the card; Save writes a 1080 × 1350 PNG to the chosen file", async () => {
    const home = makeHome();
    const book = join(home.root, "three-chapters.epub");
    writeFileSync(book, threeChapters());
    // Outside the app's folders: only the save dialog's answer lets the page write there.
    const chosen = join(home.root, "Pictures-quote.png");
    const answers = join(home.root, "answers.json");
    const log = join(home.root, "dialogs.log");
    const viaShare = join(home.root, "Pictures-shared.png");
    writeFileSync(answers, JSON.stringify([chosen, viaShare]));
    Object.assign(home.env, { OVREL_TEST_DIALOG_ANSWERS: answers, OVREL_TEST_DIALOG_LOG: log });
    const app = await startApp({ program: testBinary, home, args: [book] });
    try {
      await shareSelection(app);
      await screenshot(app, "share-dialog");
      const shown = await dialog(app).getProperty("textContent");
      assert.match(shown, /Three Chapters/);
      assert.match(shown, /A\. Tester/);

      await dialog(app).$("button=Save").click();
      await app.browser.waitUntil(() => app.browser.execute(() => document.body.textContent.includes("Saved")), {
        timeout: 15_000,
        timeoutMsg: "no Saved toast",
      });
      const request = JSON.parse(readFileSync(log, "utf8").trim());
      assert.equal(request.dialog, "save");
      assert.equal(request.defaultPath, "ovrel-quote.png");
      assert.deepEqual(request.filters, [{ name: "Image", extensions: ["png"] }]);

      const png = readFileSync(chosen);
      copyFileSync(chosen, join(repoRoot, "build/e2e/share-card.png"));
      assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1080, 1350]);

      // Cover Glow: the divider (white at 12 %) across y 1080–1081 from x 86 to 994, over the
      // background just above it; the monogram tile's gradient at its corners (86, 1127, 73 × 104).
      const [divider, above, left, leftAbove, right, rightAbove, beyond, beyondAbove, tileTop, tileBottom] = await pixelsOf(app, png, [
        [540, 1080],
        [540, 1074],
        [87, 1081],
        [87, 1074],
        [993, 1081],
        [993, 1074],
        [1000, 1081],
        [1000, 1074],
        [91, 1132],
        [154, 1226],
      ]);
      const blend = (background) => background.map((value) => value * 0.88 + 255 * 0.12);
      near(divider, blend(above), 4, "divider");
      near(left, blend(leftAbove), 4, "divider's left end");
      near(right, blend(rightAbove), 4, "divider's right end");
      near(beyond, beyondAbove, 3, "past the divider's right margin");
      near(tileTop, [44, 64, 59], 8, "tile top-left"); // #2c403b
      near(tileBottom, [23, 35, 31], 8, "tile bottom-right"); // #17231f

      // The card's faces came from inside the app.
      const elsewhere = await app.browser.execute(() =>
        performance
          .getEntriesByType("resource")
          .map((entry) => entry.name)
          .filter((name) => !name.startsWith("app://localhost/") && !name.startsWith("blob:") && !name.startsWith("data:")),
      );
      assert.deepEqual(elsewhere.filter((name) => /font|\.woff2?|\.ttf|\.otf/i.test(name)), []);

      // Without a share sheet for files, Share saves through the same dialog.
      await dialog(app).$("button=Share").click();
      await app.browser.waitUntil(() => existsSync(viaShare) && statSync(viaShare).size === png.length, {
        timeout: 15_000,
        timeoutMsg: "Share neither shared nor saved the card",
      });

      // Nothing else outside the app's folders may be written without the dialog.
      const refused = await app.invoke("plugin:fs|write_file", { path: join(home.root, "other.png"), data: [1] });
      assert.equal(refused.ok, false);
      assert.match(refused.reason, /^forbidden path/);
    } finally {
      await app.stop();
    }
  });

});
