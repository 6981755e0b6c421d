// Helpers of the share dialog's scenarios.
import { drag, firstLine, settled, waitForReader } from "./reader.mjs";

export const shareDialog = (app) => app.browser.$('[role="dialog"][aria-label="Share quote"]');

/** Opens the book, selects three lines of its first paragraph and chooses Share. */
export async function shareSelection(app) {
  await waitForReader(app);
  await settled(app);
  const line = await firstLine(app);
  const start = { x: line.x - 7, y: line.y }; // from the line's first letter
  await drag(app, start, { x: start.x + 240, y: start.y + 64 });
  const menu = app.browser.$('[role="menu"].selection-menu');
  await menu.waitForExist({ timeout: 5_000, timeoutMsg: "no selection menu" });
  await menu.$("button=Share").click();
  await shareDialog(app).waitForExist({ timeout: 5_000, timeoutMsg: "Share opened no dialog" });
}
