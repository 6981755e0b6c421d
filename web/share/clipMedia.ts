// What reaction clips are made of: their sizes and limits, the recorder's
// container choice, the microphone's level meters, and the voice dock and
// camera panes drawn under the quote card.
import { R } from "./cardText";
import { QUOTE_CARD_HEIGHT, resolveCardTheme, type CardRecord } from "./quoteCard";

export const REACTION_OUTPUT_WIDTH = 1080;
export const REACTION_OUTPUT_HEIGHT = 1920;
export const REACTION_BOOK_HEIGHT_RATIO = 0.42;
export const VOICE_DOCK_HEIGHT_RATIO = 0.16;
export const REACTION_MAX_DURATION_MS = 30_000;
export const REACTION_MIN_DURATION_MS = 3_000;
export const VOICE_WAVEFORM_BAR_COUNT = 20;
export const VOICE_AUDIO_DELAY_MS = 180;
export const CAPTURE_FPS = 30;
// H.264 Baseline at level 4.0 (…28): the lowest level whose frame size (8,192
// macroblocks) and rate hold a 1080 × 1920 picture at 30 frames per second
// (8,160 macroblocks). Level 3.0 (…1E) holds 720 × 576 at most; WebKitGTK's
// encoder keeps to the level it is given and records no picture beyond it.
export const MIME_CANDIDATES = [
  "video/mp4;codecs=avc1.42E028,mp4a.40.2",
  "video/mp4",
  "video/webm;codecs=vp9,opus",
  "video/webm;codecs=vp8,opus",
  "video/webm",
];
export const DEFAULT_IDLE_BARS = [0.34, 0.52, 0.42, 0.28, 0.22, 0.35, 0.48, 0.26, 0.38, 0.62, 0.3, 0.44, 0.25, 0.54, 0.32, 0.4, 0.26, 0.46, 0.3, 0.22];

/** 806 of a camera picture's 1920 pixels. */
export const REACTION_BOOK_HEIGHT = R(REACTION_OUTPUT_HEIGHT * REACTION_BOOK_HEIGHT_RATIO);
/** 216 of a voice picture's 1350 pixels. */
export const VOICE_DOCK_HEIGHT = R(QUOTE_CARD_HEIGHT * VOICE_DOCK_HEIGHT_RATIO);

const LEVEL_FLOOR = 0.12;


export interface LevelFrame {
  elapsedMs: number;
  rms: number;
  levels: number[];
}

export interface RecordingResult {
  blob: Blob;
  mimeType: string;
  extension: "mp4" | "webm";
  durationMs: number;
}

export function floorLevels(count = VOICE_WAVEFORM_BAR_COUNT): number[] {
  return new Array<number>(count).fill(LEVEL_FLOOR);
}

export function recordingExtension(mimeType: string): "mp4" | "webm" {
  return mimeType.includes("mp4") ? "mp4" : "webm";
}

export function pickRecorderMimeType(): string | undefined {
  if (typeof MediaRecorder === "undefined" || typeof MediaRecorder.isTypeSupported !== "function") return undefined;
  return MIME_CANDIDATES.find((type) => MediaRecorder.isTypeSupported(type));
}

export function isReactionRecordingSupported(): boolean {
  return typeof MediaRecorder !== "undefined" && typeof HTMLCanvasElement !== "undefined" && typeof HTMLCanvasElement.prototype.captureStream === "function";
}

/** A recorder with the chosen type, or the recorder's default when the web view refuses that type. */
export function createRecorder(stream: MediaStream, mimeType: string | undefined): MediaRecorder {
  if (mimeType) {
    try {
      return new MediaRecorder(stream, { mimeType });
    } catch {
      // Retried without a type below.
    }
  }
  return new MediaRecorder(stream);
}

export function sampleAnalyserLevels(analyser: AnalyserNode, frequency: Uint8Array<ArrayBuffer>, count = VOICE_WAVEFORM_BAR_COUNT): number[] {
  analyser.getByteFrequencyData(frequency);
  const bins = frequency.length;
  const span = Math.max(count, Math.floor(0.55 * bins));
  const perBar = Math.max(1, Math.floor(span / count));
  const levels: number[] = [];
  for (let bar = 0; bar < count; bar++) {
    let sum = 0;
    for (let k = 0; k < perBar; k++) sum += frequency[Math.min(bins - 1, bar * perBar + k)] ?? 0;
    const mean = sum / perBar / 255;
    levels.push(Math.min(1, Math.max(LEVEL_FLOOR, mean ** 0.75 * 1.4)));
  }
  return levels;
}

export function sampleAnalyserFrame(
  analyser: AnalyserNode,
  frequency: Uint8Array<ArrayBuffer>,
  waveform: Uint8Array<ArrayBuffer>,
  count = VOICE_WAVEFORM_BAR_COUNT,
): { rms: number; levels: number[] } {
  analyser.getByteTimeDomainData(waveform);
  let sum = 0;
  for (const byte of waveform) sum += ((byte - 128) / 128) ** 2;
  const rms = Math.sqrt(sum / Math.max(1, waveform.length));
  const gain = Math.min(1, Math.max(0.15, (rms - 0.008) * 14));
  const levels = sampleAnalyserLevels(analyser, frequency, count).map((level) =>
    Math.min(1, Math.max(LEVEL_FLOOR, LEVEL_FLOOR + (level - LEVEL_FLOOR) * gain)),
  );
  return { rms, levels };
}

/** Whole seconds as "0:07". */
export function formatClipTime(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

/** "0:07 / 0:30": the elapsed time, capped at the maximum, against the maximum. */
export function formatClipTimer(elapsedMs: number, maxMs: number): string {
  return `${formatClipTime(Math.min(elapsedMs, maxMs))} / ${formatClipTime(maxMs)}`;
}

/** The voice dock: a waveform, a red dot, the timer and a progress bar along the bottom. */
export function drawVoiceDockPane(
  context: CanvasRenderingContext2D,
  card: Pick<CardRecord, "theme" | "dark">,
  levels: number[] | null,
  elapsedMs: number,
  maxMs: number,
  x: number,
  y: number,
  w: number,
  h: number,
): void {
  const parchment = resolveCardTheme(card) === "parchment";
  context.save();
  context.fillStyle = parchment ? "rgba(28, 26, 23, 0.06)" : "rgba(0, 0, 0, 0.3)";
  context.fillRect(x, y, w, h);
  context.fillStyle = parchment ? "rgba(28, 26, 23, 0.1)" : "rgba(255, 255, 255, 0.1)";
  context.fillRect(x, y, w, 2);

  const m = R(0.08 * w);
  const cy = y + h / 2;
  context.font = `500 ${R(0.028 * w)}px "Space Grotesk", monospace`;
  context.textAlign = "right";
  context.textBaseline = "middle";
  context.fillStyle = parchment ? "#1c1a17" : "#f3f0e8";
  const timer = formatClipTimer(elapsedMs, maxMs);
  context.fillText(timer, x + w - m, cy);
  const r = R(0.008 * w);
  const dotX = x + w - m - context.measureText(timer).width - 2.5 * r;
  context.fillStyle = "#ef4444";
  context.beginPath();
  context.arc(dotX, cy, r, 0, Math.PI * 2);
  context.fill();

  const n = levels && levels.length > 0 ? levels.length : VOICE_WAVEFORM_BAR_COUNT;
  const gap = R(0.008 * w);
  const barWidth = Math.max(4, Math.floor((dotX - 4 * r - (x + m) - gap * (n - 1)) / n));
  const low = R(0.12 * h);
  const high = R(0.52 * h);
  context.fillStyle = parchment ? "#405f57" : "#8cad9f";
  for (let i = 0; i < n; i++) {
    const level = Math.min(1, Math.max(0, levels?.[i] ?? 0.2));
    const height = R(low + level * (high - low));
    const left = x + m + i * (barWidth + gap);
    context.beginPath();
    context.roundRect(left, cy - height / 2, barWidth, height, Math.min(barWidth / 2, 6));
    context.fill();
  }

  context.fillStyle = "#ef4444";
  context.fillRect(x, y + h - 6, R(w * Math.min(1, Math.max(0, elapsedMs / maxMs))), 6);
  context.restore();
}

/** The camera picture, filling its rectangle like a cover; the front camera is flipped. */
export function drawCameraPane(context: CanvasRenderingContext2D, video: HTMLVideoElement, x: number, y: number, w: number, h: number, mirror: boolean): void {
  const vw = video.videoWidth;
  const vh = video.videoHeight;
  if (!vw || !vh) return;
  const a = vw / vh;
  const b = w / h;
  const sw = a > b ? vh * b : vw;
  const sh = a > b ? vh : vw / b;
  context.save();
  if (mirror) {
    context.translate(2 * x + w, 0);
    context.scale(-1, 1);
  }
  context.drawImage(video, (vw - sw) / 2, (vh - sh) / 2, sw, sh, x, y, w, h);
  context.restore();
}

