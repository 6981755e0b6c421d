// Reaction clips: the quote card over a live voice dock or the camera,
// drawn on a canvas at every animation frame, captured at 30 frames per
// second with the microphone's sound and encoded by the web view's media
// recorder. A voice clip is handed to the silence trimming when it ends.
import {
  CAPTURE_FPS,
  REACTION_BOOK_HEIGHT,
  REACTION_MAX_DURATION_MS,
  REACTION_OUTPUT_HEIGHT,
  REACTION_OUTPUT_WIDTH,
  VOICE_AUDIO_DELAY_MS,
  VOICE_DOCK_HEIGHT,
  VOICE_WAVEFORM_BAR_COUNT,
  createRecorder,
  drawCameraPane,
  drawVoiceDockPane,
  floorLevels,
  pickRecorderMimeType,
  recordingExtension,
  sampleAnalyserFrame,
  type LevelFrame,
  type RecordingResult,
} from "./clipMedia";
import { withRecordedDuration } from "./mp4Duration";
import { QUOTE_CARD_HEIGHT, QUOTE_CARD_WIDTH, drawBookPane, renderBookPaneOnce, type CardRecord } from "./quoteCard";
import { trimFinishedVoiceRecording, type TrimmedRender } from "./silenceTrim";

const FIRST_CAMERA_FRAME_WAIT_MS = 1_500;

export const RECORDING_CANCELLED = "Recording cancelled";
export const RECORDING_NOT_ACTIVE = "Recording is not active";

export interface VoiceRecordingResult extends RecordingResult {
  waveformPeaks: number[];
  trimStartMs: number;
  trimEndMs: number;
  trimmed?: TrimmedRender;
}

export type RecordingState = "active" | "stopping" | "cancelled" | "stopped";

export interface RecordingSession<T> {
  getElapsedMs(): number;
  isActive(): boolean;
  cancel(): void;
  stop(): Promise<T>;
}

/**
 * The session's state machine. `finish` ends the recording and builds its
 * result; `abort` tears everything down after a cancel. A stop during a stop
 * returns the same promise; a cancel meanwhile fails it.
 */
export function createRecordingSession<T>(hooks: {
  finish(): Promise<T>;
  abort(): void;
  maxDurationMs: number;
  onAutoStop?: (result: T) => void;
  now?: () => number;
}): RecordingSession<T> {
  const now = hooks.now ?? (() => performance.now());
  const startedAt = now();
  let state: RecordingState = "active";
  let pending: Promise<T> | null = null;
  let failPending: ((error: Error) => void) | null = null;

  const session: RecordingSession<T> = {
    getElapsedMs: () => now() - startedAt,
    isActive: () => state === "active",
    stop() {
      if (state === "cancelled") return Promise.reject(new Error(RECORDING_CANCELLED));
      if (state === "stopping" && pending) return pending;
      if (state !== "active") return Promise.reject(new Error(RECORDING_NOT_ACTIVE));
      state = "stopping";
      clearTimeout(timer);
      pending = new Promise<T>((resolve, reject) => {
        failPending = reject;
        hooks.finish().then(
          (result) => {
            if (state === "cancelled") return;
            state = "stopped";
            resolve(result);
          },
          (error: unknown) => {
            if (state === "cancelled") return;
            state = "stopped";
            reject(error);
          },
        );
      });
      return pending;
    },
    cancel() {
      if (state !== "active" && state !== "stopping") return;
      state = "cancelled";
      clearTimeout(timer);
      failPending?.(new Error(RECORDING_CANCELLED));
      hooks.abort();
    },
  };

  const timer = setTimeout(() => {
    if (state !== "active") return;
    session.stop().then(
      (result) => {
        if (state !== "cancelled") hooks.onAutoStop?.(result);
      },
      (error: unknown) => console.error("Recording could not stop at its time limit:", error),
    );
  }, hooks.maxDurationMs);
  return session;
}

/** Waits for the recorder to stop; a recorder error fails with "MediaRecorder failed". */
function stopRecorder(recorder: MediaRecorder): Promise<void> {
  return new Promise((resolve, reject) => {
    if (recorder.state === "inactive") return resolve();
    recorder.addEventListener("stop", () => resolve(), { once: true });
    recorder.addEventListener("error", () => reject(new Error("MediaRecorder failed")), { once: true });
    recorder.stop();
  });
}

function errorOf(error: unknown, fallback: string): Error {
  return error instanceof Error && error.message ? error : new Error(fallback);
}

/** A drawing loop on animation frames, stoppable once. */
function animationLoop(draw: () => void): () => void {
  let frame = 0;
  let running = true;
  const step = () => {
    if (!running) return;
    draw();
    frame = requestAnimationFrame(step);
  };
  step();
  return () => {
    running = false;
    cancelAnimationFrame(frame);
  };
}

interface AudioGraph {
  context: AudioContext;
  source: MediaStreamAudioSourceNode;
  analyser: AnalyserNode;
  blocks: Float32Array[];
  sampleRate: number | null;
  delayedTrack: MediaStreamTrack | null;
  audioDelayMs: number;
}

/** The microphone's graph: an analyser for the levels, a sample tap for the trimming, and the delayed sound that is recorded. */
async function openVoiceGraph(microphone: MediaStream): Promise<AudioGraph | null> {
  const AudioContextClass = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!AudioContextClass) return null;
  let context: AudioContext | null = null;
  try {
    context = new AudioContextClass();
    if (context.state === "suspended") await context.resume();
    const source = context.createMediaStreamSource(microphone);
    const analyser = context.createAnalyser();
    analyser.fftSize = 256;
    analyser.smoothingTimeConstant = 0.72;
    source.connect(analyser);
    const graph: AudioGraph = { context, source, analyser, blocks: [], sampleRate: null, delayedTrack: null, audioDelayMs: 0 };
    if (typeof context.createScriptProcessor === "function") {
      const tap = context.createScriptProcessor(4096, 1, 1);
      tap.onaudioprocess = (event) => graph.blocks.push(event.inputBuffer.getChannelData(0).slice());
      const silent = context.createGain();
      silent.gain.value = 0;
      source.connect(tap);
      tap.connect(silent);
      silent.connect(context.destination);
      graph.sampleRate = context.sampleRate;
    }
    if (typeof context.createDelay === "function" && typeof context.createMediaStreamDestination === "function") {
      const delay = context.createDelay(1);
      delay.delayTime.value = VOICE_AUDIO_DELAY_MS / 1000;
      const destination = context.createMediaStreamDestination();
      source.connect(delay);
      delay.connect(destination);
      graph.delayedTrack = destination.stream.getAudioTracks()[0] ?? null;
      if (graph.delayedTrack) graph.audioDelayMs = VOICE_AUDIO_DELAY_MS;
    }
    return graph;
  } catch (error) {
    console.warn("Voice recording without its audio graph:", error);
    void context?.close().catch(() => {});
    return null;
  }
}

export async function startVoiceReactionRecording(
  microphone: MediaStream,
  card: CardRecord,
  maxDurationMs: number,
  onTick: (elapsedMs: number, levels: number[]) => void,
  onAutoStop: (result: VoiceRecordingResult) => void,
): Promise<{ session: RecordingSession<VoiceRecordingResult>; canvas: HTMLCanvasElement; mimeType: string | undefined }> {
  if (typeof MediaRecorder === "undefined") throw new Error("Voice recording is not supported on this device (MediaRecorder missing).");
  const canvas = document.createElement("canvas");
  if (typeof canvas.captureStream !== "function") throw new Error("Voice recording is not supported on this device (canvas capture unavailable).");
  canvas.width = QUOTE_CARD_WIDTH;
  canvas.height = QUOTE_CARD_HEIGHT;
  const drawing = canvas.getContext("2d");
  if (!drawing) throw new Error("Could not get canvas 2d context");

  const graph = await openVoiceGraph(microphone);
  const paneHeight = QUOTE_CARD_HEIGHT - VOICE_DOCK_HEIGHT;
  const pane = renderBookPaneOnce(card, QUOTE_CARD_WIDTH, paneHeight);
  const frequency = graph ? new Uint8Array(graph.analyser.frequencyBinCount) : null;
  const waveform = graph ? new Uint8Array(graph.analyser.fftSize) : null;
  const history: LevelFrame[] = [];
  let cursor = -1;
  const startedAt = performance.now();
  const delay = graph?.audioDelayMs ?? 0;

  const stopDrawing = animationLoop(() => {
    const t = performance.now() - startedAt;
    const sampled =
      graph && frequency && waveform
        ? sampleAnalyserFrame(graph.analyser, frequency, waveform)
        : { rms: 0.08, levels: Array.from({ length: VOICE_WAVEFORM_BAR_COUNT }, (_, i) => 0.25 + 0.35 * Math.abs(Math.sin(t / 180 + 0.45 * i))) };
    history.push({ elapsedMs: t, ...sampled });
    while (cursor + 1 < history.length && history[cursor + 1]!.elapsedMs <= t - delay) cursor++;
    if (pane) drawing.drawImage(pane, 0, 0);
    else drawBookPane(drawing, card, QUOTE_CARD_WIDTH, paneHeight);
    drawVoiceDockPane(drawing, card, cursor >= 0 ? history[cursor]!.levels : floorLevels(), t, maxDurationMs, 0, paneHeight, QUOTE_CARD_WIDTH, VOICE_DOCK_HEIGHT);
    onTick(t, sampled.levels);
  });

  const video = canvas.captureStream(CAPTURE_FPS);
  const videoTrack = video.getVideoTracks()[0];
  const audioTracks = graph?.delayedTrack ? [graph.delayedTrack] : microphone.getAudioTracks();
  const stream = new MediaStream([...video.getVideoTracks(), ...audioTracks]);
  const mimeType = pickRecorderMimeType();
  let recorder: MediaRecorder;
  try {
    recorder = createRecorder(stream, mimeType);
  } catch (error) {
    stopDrawing();
    videoTrack?.stop();
    void graph?.context.close().catch(() => {});
    throw errorOf(error, "Could not start voice recorder");
  }
  const chunks: Blob[] = [];
  recorder.ondataavailable = (event) => {
    if (event.data.size > 0) chunks.push(event.data);
  };

  const release = () => {
    stopDrawing();
    videoTrack?.stop();
    graph?.delayedTrack?.stop();
    try {
      graph?.source.disconnect();
    } catch {
      // Already disconnected.
    }
  };

  const session = createRecordingSession<VoiceRecordingResult>({
    maxDurationMs,
    onAutoStop,
    now: () => performance.now(),
    abort() {
      if (recorder.state !== "inactive") recorder.stop();
      release();
      void graph?.context.close().catch(() => {});
    },
    async finish() {
      const t = performance.now() - startedAt;
      try {
        await stopRecorder(recorder);
      } catch (error) {
        release();
        void graph?.context.close().catch(() => {});
        throw error;
      }
      release();
      const type = recorder.mimeType || mimeType || "video/webm";
      const blob = await withRecordedDuration(new Blob(chunks, { type }));
      if (blob.size === 0) {
        void graph?.context.close().catch(() => {});
        throw new Error("Recording produced an empty clip. Please try again.");
      }
      const trim = trimFinishedVoiceRecording({
        blocks: graph?.blocks ?? [],
        sampleRate: graph?.sampleRate ?? null,
        audioDelayMs: delay,
        levelHistory: history,
        durationMs: t,
        audioContext: graph?.context ?? null,
        card,
      });
      return { blob, mimeType: type, extension: recordingExtension(type), durationMs: t, ...trim };
    },
  });
  try {
    recorder.start();
  } catch (error) {
    session.cancel();
    throw errorOf(error, "Could not start voice recorder");
  }
  return { session, canvas, mimeType };
}

/** Plays the camera in a hidden element; resolves once it has a frame size, or after 1.5 s. */
async function cameraVideo(camera: MediaStream): Promise<HTMLVideoElement> {
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  video.srcObject = camera;
  video.play().catch(() => {});
  if (!video.videoWidth) {
    await new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, FIRST_CAMERA_FRAME_WAIT_MS);
      video.addEventListener(
        "loadeddata",
        () => {
          clearTimeout(timer);
          resolve();
        },
        { once: true },
      );
    });
  }
  return video;
}

export async function startReactionRecording(
  camera: MediaStream,
  card: CardRecord,
  mirror = true,
  maxDurationMs = REACTION_MAX_DURATION_MS,
  onTick: (elapsedMs: number) => void = () => {},
  onAutoStop: (result: RecordingResult) => void = () => {},
): Promise<{ session: RecordingSession<RecordingResult>; canvas: HTMLCanvasElement; video: HTMLVideoElement; mimeType: string | undefined }> {
  if (typeof MediaRecorder === "undefined") throw new Error("Video recording is not supported on this device (MediaRecorder missing).");
  const canvas = document.createElement("canvas");
  if (typeof canvas.captureStream !== "function") throw new Error("Video recording is not supported on this device (canvas capture unavailable).");
  canvas.width = REACTION_OUTPUT_WIDTH;
  canvas.height = REACTION_OUTPUT_HEIGHT;
  const drawing = canvas.getContext("2d");
  if (!drawing) throw new Error("Could not get canvas 2d context");
  const video = await cameraVideo(camera);
  const pane = renderBookPaneOnce(card, REACTION_OUTPUT_WIDTH, REACTION_BOOK_HEIGHT);
  const startedAt = performance.now();

  const stopDrawing = animationLoop(() => {
    drawing.fillStyle = "#121715";
    drawing.fillRect(0, REACTION_BOOK_HEIGHT, REACTION_OUTPUT_WIDTH, REACTION_OUTPUT_HEIGHT - REACTION_BOOK_HEIGHT);
    if (pane) drawing.drawImage(pane, 0, 0);
    else drawBookPane(drawing, card, REACTION_OUTPUT_WIDTH, REACTION_BOOK_HEIGHT);
    drawCameraPane(drawing, video, 0, REACTION_BOOK_HEIGHT, REACTION_OUTPUT_WIDTH, REACTION_OUTPUT_HEIGHT - REACTION_BOOK_HEIGHT, mirror);
    drawing.fillStyle = "rgba(255,255,255,0.35)";
    drawing.fillRect(0, REACTION_BOOK_HEIGHT - 1, REACTION_OUTPUT_WIDTH, 2);
    onTick(performance.now() - startedAt);
  });

  const captured = canvas.captureStream(CAPTURE_FPS);
  const videoTrack = captured.getVideoTracks()[0];
  const stream = new MediaStream([...captured.getVideoTracks(), ...camera.getAudioTracks()]);
  const mimeType = pickRecorderMimeType();
  let recorder: MediaRecorder;
  try {
    recorder = createRecorder(stream, mimeType);
  } catch (error) {
    stopDrawing();
    videoTrack?.stop();
    throw errorOf(error, "Could not start video recorder");
  }
  const chunks: Blob[] = [];
  recorder.ondataavailable = (event) => {
    if (event.data.size > 0) chunks.push(event.data);
  };
  const release = () => {
    stopDrawing();
    videoTrack?.stop();
    video.pause();
    video.srcObject = null;
  };
  const session = createRecordingSession<RecordingResult>({
    maxDurationMs,
    onAutoStop,
    abort() {
      if (recorder.state !== "inactive") recorder.stop();
      release();
    },
    async finish() {
      const t = performance.now() - startedAt;
      try {
        await stopRecorder(recorder);
      } finally {
        release();
      }
      const type = recorder.mimeType || mimeType || "video/webm";
      const blob = await withRecordedDuration(new Blob(chunks, { type }));
      if (blob.size === 0) throw new Error("Recording produced an empty video. Please try again.");
      return { blob, mimeType: type, extension: recordingExtension(type), durationMs: t };
    },
  });
  try {
    recorder.start();
  } catch (error) {
    session.cancel();
    throw errorOf(error, "Could not start video recorder");
  }
  return { session, canvas, video, mimeType };
}
