// Listening as the end-to-end scenarios drive it in the real window: the open
// book read aloud with a downloadable voice on the page's real audio clock,
// its played seconds sampled into the listening history as the read-aloud
// hook samples them. Only the test build of the interface has this module, as
// /assets/history-probe.js (tests/e2e/lib/build-interface.mjs); nothing in the
// product imports it.
import { createDesktopListeningClock, sampleDesktopListening } from "../read-aloud/helpers";
import { ReadAloudPlayer, type ReadAloudView } from "../read-aloud/readAloudPlayer";
import { invoke } from "../shell/commands";
import { getHistoryContext, recordListening } from "./historyStore";

export interface ListeningReport {
  playedSeconds: number;
  /** What the samples handed to the history: on a busy machine the audio clock can stall and then catch up, and a catch-up counts no more than the wall-clock time since the last sample. */
  recordedSeconds: number;
  statuses: string[];
  errors: string[];
  context: ReturnType<typeof getHistoryContext>;
}

/**
 * Reads the open book aloud until `seconds` of audio have played (or
 * `timeoutMs` passes), sampling the played seconds into the history for the
 * book open at the start, then stops. Call it from a click: audio starts only
 * from a user's action.
 */
export function listenToOpenBook(seconds: number, { modelId = "korvex_en_35m", timeoutMs = 90_000, sampleMs = 250 } = {}): Promise<ListeningReport> {
  const report: ListeningReport = { playedSeconds: 0, recordedSeconds: 0, statuses: [], errors: [], context: getHistoryContext() };
  const player = new ReadAloudPlayer({
    invoke: (command, args) => invoke(command, args),
    view: () => document.querySelector("foliate-view") as unknown as ReadAloudView | null,
    settings: () => ({ engine: "downloaded", modelId, speakerId: 0, playbackRate: 1, highlight: true, volume: 1 }),
    onStatus: (status) => report.statuses.push(status),
    onError: (message) => message && report.errors.push(message),
  });
  const clock = createDesktopListeningClock();
  const sample = () => {
    report.playedSeconds = player.coordinator.playedSeconds;
    sampleDesktopListening(clock, report.playedSeconds, report.context, (startMs, endMs, context) => {
      if (context && endMs > startMs) report.recordedSeconds += (endMs - startMs) / 1000;
      recordListening(startMs, endMs, context);
    });
  };
  player.play();
  return new Promise((done) => {
    const started = Date.now();
    const timer = setInterval(() => {
      sample();
      if (report.playedSeconds < seconds && report.errors.length === 0 && Date.now() - started < timeoutMs) return;
      clearInterval(timer);
      void player.stop().then(() => {
        player.dispose();
        done(report);
      });
    }, sampleMs);
  });
}
