// Helpers of the share dialog's scenarios.
import { drag, firstLine, settled, waitForReader } from "./reader.mjs";

export const shareDialog = (app) => app.browser.$('[role="dialog"][aria-label="Share quote"]');

/** Waits until the dialog's text holds `text` (WebKit's driver matches text inside a flex row poorly). */
export const waitForDialogText = (app, text, timeout, timeoutMsg) =>
  app.browser.waitUntil(
    () => app.browser.execute((wanted) => document.querySelector('[role="dialog"][aria-label="Share quote"]')?.textContent.includes(wanted) ?? false, text),
    { timeout, timeoutMsg },
  );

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

/**
 * Whether the web view's media recorder encodes video here: a second of the
 * mock camera gives data. (WebKitGTK 2.50 needs GStreamer elements, such as
 * autovideoflip, that Debian 12's GStreamer 1.22 lacks; then it records
 * sound alone. Without GStreamer's H.264 parser it has no encoder, and the
 * recorder cannot even be made.)
 */
export const canRecordVideo = (app) =>
  app.browser.executeAsync((done) => {
    navigator.mediaDevices.getUserMedia({ video: true }).then(
      (camera) => {
        let recorder;
        try {
          recorder = new MediaRecorder(camera); // throws when the web view has no encoder at all
        } catch {
          camera.getTracks().forEach((track) => track.stop());
          return done(false);
        }
        let bytes = 0;
        recorder.ondataavailable = (event) => (bytes += event.data.size);
        recorder.onstop = () => {
          camera.getTracks().forEach((track) => track.stop());
          done(bytes > 0);
        };
        recorder.start();
        setTimeout(() => recorder.stop(), 1_000);
      },
      () => done(false),
    );
  });
