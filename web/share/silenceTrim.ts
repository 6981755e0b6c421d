// Voice clips lose the silence before and after the speech: 20 ms RMS frames
// of the recorded samples locate the speech, a little silence is kept around
// it, and when the cut is worth it the kept samples are played again through
// the audio graph while the voice picture is drawn again, giving a second,
// shorter clip.
import { R } from "./cardText";
import { QUOTE_CARD_HEIGHT, QUOTE_CARD_WIDTH, renderBookPaneOnce, drawBookPane, type CardRecord } from "./quoteCard";
import { withRecordedDuration } from "./mp4Duration";
import {
  CAPTURE_FPS,
  REACTION_MAX_DURATION_MS,
  VOICE_DOCK_HEIGHT,
  VOICE_WAVEFORM_BAR_COUNT,
  createRecorder,
  drawVoiceDockPane,
  floorLevels,
  pickRecorderMimeType,
  recordingExtension,
  sampleAnalyserFrame,
  type LevelFrame,
  type RecordingResult,
} from "./clipMedia";

export const VOICE_PCM_FRAME_MS = 20;
export const VOICE_MIN_SPEECH_RUN_MS = 60;
export const VOICE_TRIM_LEAD_IN_MS = 180;
export const VOICE_TRIM_TAIL_MS = 260;
const SPEECH_PEAK_MIN_DB = -55;
const SPEECH_RANGE_MIN_DB = 10;
const SHORTEST_KEPT_SPAN_MS = 250;
const RERENDER_THRESHOLD_MS = 50;
const SOURCE_START_DELAY_S = 0.05;
const STOP_AFTER_SOURCE_MS = 150;
const RENDER_GUARD_EXTRA_MS = 5_000;

export interface VoiceFrame {
  elapsedMs: number;
  rms: number;
}

export interface VoiceTrim {
  trimStartMs: number;
  trimEndMs: number;
  trimmedDurationMs: number;
  waveformPeaks: number[];
}

export interface TrimmedRender {
  promise: Promise<RecordingResult & { waveformPeaks: number[] }>;
  cancel(): void;
}

export function computePcmVoiceFrames(samples: Float32Array, rate: number, frameMs = VOICE_PCM_FRAME_MS): VoiceFrame[] {
  const size = Math.max(1, R((rate * frameMs) / 1000));
  const frames: VoiceFrame[] = [];
  for (let start = 0; start < samples.length; start += size) {
    const end = Math.min(samples.length, start + size);
    let sum = 0;
    for (let i = start; i < end; i++) sum += samples[i]! * samples[i]!;
    frames.push({ elapsedMs: (start / rate) * 1000, rms: Math.sqrt(sum / (end - start)) });
  }
  return frames;
}

/** Indices of the first and last speech frame, or null when nothing sounds like speech. */
export function findSpeechBounds(frames: VoiceFrame[]): { first: number; last: number } | null {
  const n = frames.length;
  if (n < 3) return null;
  const db = frames.map((frame) => 20 * Math.log10(Math.max(frame.rms, 0.00001)));
  const sorted = [...db].sort((a, b) => a - b);
  const floor = sorted[Math.floor(0.1 * n)] ?? -100;
  let peak = -100;
  for (let i = 1; i < n - 1; i++) peak = Math.max(peak, (db[i - 1]! + db[i]! + db[i + 1]!) / 3);
  if (peak < SPEECH_PEAK_MIN_DB || peak - floor < SPEECH_RANGE_MIN_DB) return null;
  const threshold = Math.max(floor + Math.min(12, Math.max(6, 0.3 * (peak - floor))), peak - 25);
  const step = (frames[n - 1]!.elapsedMs - frames[0]!.elapsedMs) / (n - 1);
  const shortestRun = Math.max(2, Math.ceil(VOICE_MIN_SPEECH_RUN_MS / Math.max(1, step)));

  let first = -1;
  let last = -1;
  let runStart = -1;
  for (let i = 0; i <= n; i++) {
    const loud = i < n && db[i]! >= threshold;
    if (loud && runStart < 0) runStart = i;
    if (!loud && runStart >= 0) {
      if (i - runStart >= shortestRun) {
        if (first < 0) first = runStart;
        last = i - 1;
      }
      runStart = -1;
    }
  }
  return first < 0 ? null : { first, last };
}

function computePeaks(frames: VoiceFrame[], start: number, end: number, bars: number): number[] {
  const inSpan = frames.filter((frame) => frame.elapsedMs >= start && frame.elapsedMs <= end);
  const chosen = inSpan.length > 0 ? inSpan : frames;
  const m = chosen.length;
  const values: number[] = [];
  for (let i = 0; i < bars; i++) {
    const from = Math.floor((i / bars) * m);
    const to = Math.max(from + 1, Math.floor(((i + 1) / bars) * m));
    let value = 0;
    for (let j = from; j < Math.min(to, m); j++) value = Math.max(value, chosen[j]!.rms);
    values.push(value);
  }
  const largest = Math.max(0.001, ...values);
  const smallest = Math.min(...values);
  const range = Math.max(0.015, largest - smallest);
  return values.map((value) => {
    const x = Math.min(1, Math.max(0, (value - smallest) / range));
    return Math.round((0.18 + x ** 0.8 * 0.78) * 1000) / 1000;
  });
}

export function computeVoiceSilenceTrim(frames: VoiceFrame[], durationMs: number, bars = VOICE_WAVEFORM_BAR_COUNT): VoiceTrim {
  const d = Math.max(0, durationMs);
  if (frames.length === 0 || d === 0) {
    return {
      trimStartMs: 0,
      trimEndMs: R(d),
      trimmedDurationMs: R(d),
      waveformPeaks: Array.from({ length: bars }, (_, i) => 0.3 + 0.4 * Math.abs(Math.sin(0.6 * i))),
    };
  }
  let start = 0;
  let end = d;
  const bounds = findSpeechBounds(frames);
  if (bounds) {
    const candidateStart = Math.max(0, frames[bounds.first]!.elapsedMs - VOICE_TRIM_LEAD_IN_MS);
    const candidateEnd = Math.min(d, frames[bounds.last]!.elapsedMs + VOICE_TRIM_TAIL_MS);
    if (candidateEnd - candidateStart > SHORTEST_KEPT_SPAN_MS) {
      start = candidateStart;
      end = candidateEnd;
    }
  }
  return {
    trimStartMs: R(start),
    trimEndMs: R(end),
    trimmedDurationMs: R(Math.max(0, end - start)),
    waveformPeaks: computePeaks(frames, start, end, bars),
  };
}

function joinBlocks(blocks: Float32Array[]): Float32Array {
  const joined = new Float32Array(blocks.reduce((sum, block) => sum + block.length, 0));
  let offset = 0;
  for (const block of blocks) {
    joined.set(block, offset);
    offset += block.length;
  }
  return joined;
}

/** What the voice recorder hands over when it has finished. */
export interface FinishedVoiceRecording {
  blocks: Float32Array[];
  sampleRate: number | null;
  /** The delay of the recorded sound behind the drawn picture: 0 without a delay node. */
  audioDelayMs: number;
  levelHistory: LevelFrame[];
  durationMs: number;
  audioContext: AudioContext | null;
  card: CardRecord;
}

export interface VoiceTrimOutcome {
  waveformPeaks: number[];
  trimStartMs: number;
  trimEndMs: number;
  trimmed?: TrimmedRender;
}

/**
 * Trims a finished voice recording. The sample tap runs ahead of the recorded
 * sound by the graph's delay; the samples of that last stretch never reached
 * the clip, so they are dropped (nothing when there was no delay).
 */
export function trimFinishedVoiceRecording(recording: FinishedVoiceRecording): VoiceTrimOutcome {
  const { sampleRate: rate, audioDelayMs: delay, durationMs: t, audioContext } = recording;
  let samples = joinBlocks(recording.blocks);
  if (rate) samples = samples.subarray(0, Math.max(0, samples.length - R((rate * delay) / 1000)));
  const d = rate ? (samples.length / rate) * 1000 : 0;

  let outcome: VoiceTrimOutcome;
  if (rate && d > 0) {
    const trim = computeVoiceSilenceTrim(computePcmVoiceFrames(samples, rate), d);
    outcome = {
      waveformPeaks: trim.waveformPeaks,
      trimStartMs: R(trim.trimStartMs + delay),
      trimEndMs: R(Math.min(t, trim.trimEndMs + delay)),
    };
    const cutsEnough = trim.trimStartMs > RERENDER_THRESHOLD_MS || trim.trimEndMs < d - RERENDER_THRESHOLD_MS;
    if (audioContext && cutsEnough) {
      outcome.trimmed = startTrimmedVoiceRender(
        audioContext,
        samples,
        rate,
        trim.trimStartMs,
        trim.trimEndMs,
        recording.card,
        REACTION_MAX_DURATION_MS,
        trim.waveformPeaks,
      );
      return outcome;
    }
  } else {
    const frames = recording.levelHistory.map((frame) => ({ elapsedMs: frame.elapsedMs + delay, rms: frame.rms }));
    const trim = computeVoiceSilenceTrim(frames, t);
    outcome = { waveformPeaks: trim.waveformPeaks, trimStartMs: trim.trimStartMs, trimEndMs: trim.trimEndMs };
  }
  void audioContext?.close().catch(() => {});
  return outcome;
}

/** Plays samples [start, end) again through the audio graph and records the voice picture over them. */
export function startTrimmedVoiceRender(
  context: AudioContext,
  samples: Float32Array,
  rate: number,
  startMs: number,
  endMs: number,
  card: CardRecord,
  maxDurationMs: number,
  waveformPeaks: number[],
): TrimmedRender {
  let cancelled = false;
  let settled = false;
  let failPending: (error: Error) => void = () => {};
  let teardown = () => {};

  const promise = new Promise<RecordingResult & { waveformPeaks: number[] }>((resolve, reject) => {
    failPending = (error) => {
      if (settled) return;
      settled = true;
      teardown();
      reject(error);
    };
    const succeed = (result: RecordingResult & { waveformPeaks: number[] }) => {
      if (settled) return;
      settled = true;
      teardown();
      resolve(result);
    };

    const k = Math.max(0, Math.floor((startMs / 1000) * rate));
    const j = Math.min(samples.length, Math.ceil((endMs / 1000) * rate));
    if (j <= k) {
      teardown = () => void context.close().catch(() => {});
      return failPending(new Error("Nothing to render"));
    }
    const durationMs = ((j - k) / rate) * 1000;

    void (async () => {
      try {
        if (context.state === "suspended") await context.resume();
      } catch {
        // A context that cannot resume shows up as the guard timer's failure.
      }
      if (cancelled) {
        teardown = () => void context.close().catch(() => {});
        return failPending(new Error("Trimmed render cancelled"));
      }

      const buffer = context.createBuffer(1, j - k, rate);
      buffer.copyToChannel(samples.slice(k, j), 0);
      const source = context.createBufferSource();
      source.buffer = buffer;
      const analyser = context.createAnalyser();
      analyser.fftSize = 256;
      analyser.smoothingTimeConstant = 0.72;
      const destination = context.createMediaStreamDestination();
      source.connect(analyser);
      source.connect(destination);

      const canvas = document.createElement("canvas");
      canvas.width = QUOTE_CARD_WIDTH;
      canvas.height = QUOTE_CARD_HEIGHT;
      const drawing = canvas.getContext("2d");
      const paneHeight = QUOTE_CARD_HEIGHT - VOICE_DOCK_HEIGHT;
      const pane = renderBookPaneOnce(card, QUOTE_CARD_WIDTH, paneHeight);
      const frequency = new Uint8Array(analyser.frequencyBinCount);
      const waveform = new Uint8Array(analyser.fftSize);
      const video = canvas.captureStream(CAPTURE_FPS);
      const stream = new MediaStream([...video.getVideoTracks(), ...destination.stream.getAudioTracks()]);

      let frame = 0;
      let sourceStart = Number.POSITIVE_INFINITY;
      const draw = () => {
        if (drawing) {
          const t = Math.max(0, (context.currentTime - sourceStart) * 1000);
          const levels = t > 0 ? sampleAnalyserFrame(analyser, frequency, waveform).levels : floorLevels();
          if (pane) drawing.drawImage(pane, 0, 0);
          else drawBookPane(drawing, card, QUOTE_CARD_WIDTH, paneHeight);
          drawVoiceDockPane(drawing, card, levels, t, maxDurationMs, 0, paneHeight, QUOTE_CARD_WIDTH, VOICE_DOCK_HEIGHT);
        }
        frame = requestAnimationFrame(draw);
      };
      draw();

      let recorder: MediaRecorder | null = null;
      let guard: ReturnType<typeof setTimeout> | undefined;
      let stopLater: ReturnType<typeof setTimeout> | undefined;
      teardown = () => {
        cancelAnimationFrame(frame);
        clearTimeout(guard);
        clearTimeout(stopLater);
        try {
          source.stop();
        } catch {
          // Never started, or already ended.
        }
        if (recorder && recorder.state !== "inactive") recorder.stop();
        stream.getTracks().forEach((track) => track.stop());
        void context.close().catch(() => {});
      };

      try {
        const mimeType = pickRecorderMimeType();
        recorder = createRecorder(stream, mimeType);
        const chunks: Blob[] = [];
        const active = recorder;
        active.ondataavailable = (event) => {
          if (event.data.size > 0) chunks.push(event.data);
        };
        active.onerror = () => failPending(new Error("MediaRecorder failed"));
        active.onstop = () => {
          const type = active.mimeType || mimeType || "video/webm";
          const blob = new Blob(chunks, { type });
          if (blob.size === 0) return failPending(new Error("Trimmed render produced an empty clip"));
          void withRecordedDuration(blob).then((clip) =>
            succeed({ blob: clip, mimeType: type, extension: recordingExtension(type), durationMs, waveformPeaks }),
          );
        };
        guard = setTimeout(() => failPending(new Error("Trimmed render timed out")), durationMs + RENDER_GUARD_EXTRA_MS);
        active.start();
        sourceStart = context.currentTime + SOURCE_START_DELAY_S;
        source.onended = () => {
          stopLater = setTimeout(() => {
            if (active.state !== "inactive") active.stop();
          }, STOP_AFTER_SOURCE_MS);
        };
        source.start(sourceStart);
      } catch (error) {
        failPending(error instanceof Error ? error : new Error("MediaRecorder failed"));
      }
    })();
  });

  return {
    promise,
    cancel() {
      cancelled = true;
      failPending(new Error("Trimmed render cancelled"));
    },
  };
}
