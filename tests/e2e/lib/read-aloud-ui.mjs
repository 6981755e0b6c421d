// Helpers of the read-aloud screens' scenarios: a one-sentence book, the
// sessions the page starts, and the ways to the voice tray and back.
import { screenshot } from "./app.mjs";
import { makeEpub } from "./epub.mjs";

export const oneSentenceBook = () =>
  makeEpub({ title: "A Quiet Evening", author: "A. Tester", chapters: [{ title: "One", body: "<p>The lamp was lit before the rain began.</p>" }] });

export { watchReadAloud } from "./read-aloud.mjs";

export const traceEvents = (app, event) => app.browser.execute((event) => window.__e2eTrace.filter((e) => e.event === event), event);

/** From the reader to the settings page, with the voice tray open. */
export async function openVoiceTray(app) {
  const { browser } = app;
  await browser.$('button[aria-label="More reading options"]').click();
  await browser.$("button=Reader Settings").click();
  const voice = browser.$("button.settings-value*=voice");
  await voice.waitForDisplayed({ timeout: 10_000 });
  await voice.click();
  await browser.$(".voice-tray").waitForDisplayed({ timeout: 10_000 });
}

/** Closes the voice tray and goes back to the open book. */
export async function backToBook(app) {
  const { browser } = app;
  await browser.keys("Escape");
  await browser.$(".voice-tray").waitForDisplayed({ reverse: true, timeout: 10_000 });
  // A toast may lie over the button for its few seconds.
  const back = browser.$("button=Back to Book");
  await back.waitForClickable({ timeout: 15_000 });
  await back.click();
  await browser.$(".reader-read-aloud").waitForDisplayed({ timeout: 10_000 });
}

export const voiceModelStatus = (app) => app.browser.execute(() => document.querySelector(".voice-model-status")?.textContent ?? null);

/**
 * A button of the voice-model download dialog, found in one query: the dialog
 * may be drawn anew just after it opens, and a button looked up inside an
 * element found a moment before would then be stale.
 */
export const downloadDialogButton = (app, text) =>
  app.browser.$(`//*[contains(@class,"tts-download-dialog")]//button[normalize-space()="${text}"]`);

/** The window as a picture in build/e2e/<name>.png. */
export const snapshot = screenshot;
