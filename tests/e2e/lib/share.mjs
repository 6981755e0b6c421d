// Helpers of the share dialog's scenarios.
import { execFileSync } from "node:child_process";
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
 * mock camera gives data. (WebKitGTK 2.50 asks GStreamer for autovideoflip,
 * which GStreamer 1.22 lacks: the app offers its own, shell/gtk/gstreamer/.
 * Without GStreamer's H.264 parser the web view has no encoder at all, and
 * the recorder cannot even be made.)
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

export const videoRecordingMissing =
  "this web view's media recorder encodes no video (is the app's own autovideoflip beside it, build/*/gstreamer-1.0/?)";

/**
 * Notes in the page when each media recorder starts and stops (page clock,
 * ms) and the type it records: `recorderSpans(app)` reads them, oldest first.
 */
export const watchRecorders = (app) =>
  app.browser.execute(() => {
    window.__recorderSpans = [];
    const start = MediaRecorder.prototype.start;
    const stop = MediaRecorder.prototype.stop;
    MediaRecorder.prototype.start = function (...args) {
      this.__span = { start: performance.now(), stop: null, mimeType: this.mimeType };
      window.__recorderSpans.push(this.__span);
      return start.apply(this, args);
    };
    MediaRecorder.prototype.stop = function (...args) {
      if (this.__span && this.__span.stop === null) this.__span.stop = performance.now();
      return stop.apply(this, args);
    };
  });

export const recorderSpans = (app) => app.browser.execute(() => window.__recorderSpans);

/** h:mm:ss.nnnnnnnnn → seconds. */
const clockSeconds = (text) => {
  const [h, m, s] = text.split(":");
  return Number(h) * 3600 + Number(m) * 60 + Number(s);
};

/**
 * Decodes a recorded clip to its end with GStreamer (gst-launch-1.0), the
 * picture and the sound each into a fake sink that reports every buffer:
 * { video: { width, height, frames, start, end }, audio: { buffers, start, end } }
 * (times in s, end = the last buffer's end), null for a stream that is missing.
 */
export function decodeClip(file) {
  const streams = { v: null, a: null };
  // The sinks do not wait for each other: a stream without data ends with the other. A stream
  // missing altogether leaves its branch unlinked and the pipeline without an end: the time limit ends it.
  let decoded = "";
  try {
    decoded = execFileSync(
      "gst-launch-1.0",
      ["-v", "filesrc", `location=${file}`, "!", "decodebin", "name=d",
        "d.", "!", "queue", "!", "videoconvert", "!", "fakesink", "name=v", "silent=false", "async=false",
        "d.", "!", "queue", "!", "audioconvert", "!", "fakesink", "name=a", "silent=false", "async=false"],
      { encoding: "utf8", timeout: 30_000, maxBuffer: 256 << 20, stdio: ["ignore", "pipe", "ignore"] },
    );
  } catch (error) {
    decoded = String(error.stdout ?? "");
  }
  for (const line of decoded.split("\n")) {
    const buffer = /GstFakeSink:(v|a): last-message = chain .*pts: ([\d:.]+), duration: ([\d:.]+)/.exec(line);
    if (buffer) {
      const [, sink, pts, duration] = buffer;
      const stream = (streams[sink] ??= { count: 0, start: clockSeconds(pts), end: 0 });
      stream.count += 1;
      stream.end = Math.max(stream.end, clockSeconds(pts) + clockSeconds(duration));
    }
    // Any pad of the picture's branch: gst-launch does not always get to print the sink's own caps before the end.
    const size = /GstPad:\w+: caps = video\/x-raw.*width=\(int\)(\d+), height=\(int\)(\d+)/.exec(line);
    if (size) streams.size = [Number(size[1]), Number(size[2])];
  }
  const { v, a } = streams;
  return {
    video: v && { width: streams.size?.[0], height: streams.size?.[1], frames: v.count, start: v.start, end: v.end },
    audio: a && { buffers: a.count, start: a.start, end: a.end },
  };
}
