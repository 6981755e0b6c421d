// The read-aloud engine as the end-to-end scenarios drive it in the real
// window. Only the test build of the interface has this module, as
// /assets/read-aloud-probe.js (tests/e2e/lib/build-interface.mjs); nothing in
// the product imports it.
import { strFromU8, unzipSync } from "fflate";
import { getDefaultStore } from "jotai";
import { observeCalls } from "../platform";
import { commandFailures } from "../shell/commands";
import { isSpokenSentenceSelection, markSpokenSentenceSelection } from "./follow";
import { findSentenceRanges, prepareDownloadedTtsSentences } from "./helpers";
import { segmentTextSentences } from "./sentences";
import { ttsErrorAtom } from "./atoms";
import { ReadAloudPlayer } from "./readAloudPlayer";
import { TtsSessionCoordinator } from "./sessionCoordinator";
import { ttsPlaybackRateAtom } from "./settings";
import { WebAudioQueue, type AudioSchedule } from "./webAudioQueue";

export interface PlaybackReport {
  contextState: string;
  contextSampleRate: number;
  scheduled: AudioSchedule[];
  /** Audio-clock times at which each sentence's start was reported. */
  startedAt: number[];
  endedAt: number[];
  /** Audio-clock and wall-clock times of the completion report. */
  completedAt: number | null;
  completedWallMs: number | null;
  firstStartWallMs: number | null;
  errors: string[];
}

/**
 * Plays synthetic sentences (tones of the given lengths) through a queue on
 * the page's real audio context and answers what the queue reported, once it
 * completes, fails or `timeoutMs` passes.
 */
export function playSyntheticSentences(seconds: number[], { sampleRate = 24_000, timeoutMs = 15_000 } = {}): Promise<PlaybackReport> {
  let context: AudioContext | null = null;
  const report: PlaybackReport = {
    contextState: "",
    contextSampleRate: 0,
    scheduled: [],
    startedAt: [],
    endedAt: [],
    completedAt: null,
    completedWallMs: null,
    firstStartWallMs: null,
    errors: [],
  };
  return new Promise((done) => {
    const finish = () => {
      report.contextState = context?.state ?? "none";
      report.contextSampleRate = context?.sampleRate ?? 0;
      queue.clear();
      done(report);
    };
    const timer = setTimeout(finish, timeoutMs);
    const now = () => context?.currentTime ?? Number.NaN;
    const queue: WebAudioQueue = new WebAudioQueue(
      {
        onQueueReady: () => queue.play(),
        onSentenceScheduled: (_index, schedule) => report.scheduled.push(schedule),
        // As the session does, a sentence may start only once the one before it
        // has ended; a start refused early is asked again at that end.
        onSentenceStart: (index) => {
          if (report.endedAt.length !== index) return false;
          report.startedAt.push(now());
          report.firstStartWallMs ??= performance.now();
          return true;
        },
        onSentenceEnd: () => report.endedAt.push(now()),
        onComplete: () => {
          report.completedAt = now();
          report.completedWallMs = performance.now();
          clearTimeout(timer);
          finish();
        },
        onError: (error) => {
          report.errors.push(error.message);
          clearTimeout(timer);
          finish();
        },
      },
      {
        audioContextFactory: () => (context = new AudioContext()),
        bufferThreshold: seconds.length,
      },
    );
    queue.activate();
    seconds.forEach((length, index) => {
      const samples = new Int16Array(Math.round(length * sampleRate));
      const pitch = 330 + 110 * index;
      for (let i = 0; i < samples.length; ++i) samples[i] = Math.round(6000 * Math.sin((2 * Math.PI * pitch * i) / sampleRate));
      queue.addChunk({ requestId: 1, sentenceIndex: index, sampleRate, samples, text: `Tone ${index}.`, cacheHit: false });
    });
    queue.markComplete();
  });
}

/**
 * Shows a section of the bundled starter book as the reader does: its XHTML
 * as a document of its own in a frame over the page, styled by the book's
 * style sheet. Answers the frame's document.
 */
export async function openStarterSection(path = "OEBPS/text/story-01.xhtml"): Promise<Document> {
  const epub = new Uint8Array(await (await fetch("/books/the-adventures-of-sherlock-holmes.epub")).arrayBuffer());
  const files = unzipSync(epub, { filter: (file) => file.name === path || file.name === "OEBPS/style.css" });
  const style = strFromU8(files["OEBPS/style.css"]).replaceAll("]]>", "");
  const xhtml = strFromU8(files[path]).replace(/<link [^>]*style\.css[^>]*\/>/, `<style><![CDATA[${style}]]></style>`);
  const frame = document.createElement("iframe");
  frame.id = "read-aloud-probe-section";
  frame.style.cssText = "position:fixed;inset:0;width:100vw;height:100vh;border:0;background:#fff;z-index:2147483647";
  const url = URL.createObjectURL(new Blob([xhtml], { type: "application/xhtml+xml" }));
  const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
  frame.src = url;
  document.body.append(frame);
  await loaded;
  URL.revokeObjectURL(url);
  return frame.contentDocument!;
}

/**
 * Cuts the document's text into sentences, maps them back to the page and
 * selects the first sentence containing `words` as the spoken-sentence
 * highlight. Answers what was selected.
 */
export function highlightSentence(doc: Document, words: string) {
  const body = doc.createRange();
  body.selectNodeContents(doc.body);
  const sentences = prepareDownloadedTtsSentences(findSentenceRanges(segmentTextSentences(body.toString()), body, 3), "korvex_en_35m");
  const sentence = sentences.find((s) => s.text.includes(words));
  if (!sentence?.range) return null;
  const selection = doc.getSelection()!;
  selection.removeAllRanges();
  selection.addRange(sentence.range.cloneRange());
  markSpokenSentenceSelection(doc, sentence.range);
  const range = sentence.range;
  const rect = range.getBoundingClientRect();
  return {
    text: sentence.text,
    selected: selection.toString(),
    isSpokenSentence: isSpokenSentenceSelection(doc, selection),
    startNode: range.startContainer.textContent,
    endNode: range.endContainer.textContent?.slice(0, 40),
    acrossEmphasis: [...doc.querySelectorAll("em")].some((em) => range.intersectsNode(em)),
    sectionSentenceIndex: sentence.sectionSentenceIndex,
    rect: { top: rect.top, left: rect.left, bottom: rect.bottom, right: rect.right },
  };
}

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
  /** performance.now() when the call was made. */
  at: number;
  /** The call has been answered (or failed). */
  settled: boolean;
  /** performance.now() when it was answered. */
  settledAt: number | null;
  /** The failure's reason, when it failed. */
  failure: string | null;
}

/**
 * Records the page's calls of the named commands (arguments as sent), through
 * the one observer of back-end calls, which still feeds the failure recorder.
 */
export function recordCommands(names: string[]): RecordedCall[] {
  const calls: RecordedCall[] = [];
  observeCalls((call) =>
    commandFailures.wrap((command, args, options) => {
      const reply = call(command, args, options);
      if (!names.includes(command)) return reply;
      const entry: RecordedCall = { command, args: { ...(args as Record<string, unknown>) }, at: performance.now(), settled: false, settledAt: null, failure: null };
      calls.push(entry);
      const settle = (failure: unknown) => {
        entry.settled = true;
        entry.settledAt = performance.now();
        if (failure !== undefined) entry.failure = failure instanceof Error ? failure.message : String(failure);
      };
      reply.then(() => settle(undefined), settle);
      return reply;
    }),
  );
  return calls;
}

/** Sets the read-aloud speed as the speed control does: through the stored setting the running session follows. */
export function setReadAloudSpeed(rate: number): number {
  const store = getDefaultStore();
  store.set(ttsPlaybackRateAtom, rate);
  return store.get(ttsPlaybackRateAtom);
}

/** The message of the last read-aloud failure, which the error toast shows (null: none). */
export function readAloudError(): string | null {
  return getDefaultStore().get(ttsErrorAtom);
}

/**
 * Times the steps of a start, for the first-audio benchmark: every call of the
 * named methods of the read-aloud player and its session coordinator adds its
 * milliseconds under its name to the answered record (emptied by the caller).
 */
export function timeReadAloudSteps(names: { player: string[]; coordinator: string[] }): Record<string, number> {
  const spent: Record<string, number> = {};
  const wrap = (prototype: Record<string, unknown>, name: string) => {
    const original = prototype[name] as (...args: unknown[]) => unknown;
    prototype[name] = function (this: unknown, ...args: unknown[]) {
      const started = performance.now();
      try {
        return original.apply(this, args);
      } finally {
        spent[name] = (spent[name] ?? 0) + performance.now() - started;
      }
    };
  };
  for (const name of names.player) wrap(ReadAloudPlayer.prototype as unknown as Record<string, unknown>, name);
  for (const name of names.coordinator) wrap(TtsSessionCoordinator.prototype as unknown as Record<string, unknown>, name);
  return spent;
}
