// Reaction-clip recording as the end-to-end scenarios drive it in the real
// window. Only the test build of the interface has this module, as
// /assets/share-probe.js (tests/e2e/lib/build-interface.mjs); nothing in the
// product imports it.
import { startVoiceReactionRecording } from "./recorders";

export interface VoiceClipReport {
  durationMs: number;
  mimeType: string;
  size: number;
  trimStartMs: number;
  trimEndMs: number;
  trimmedDurationMs: number | null;
  trimmedSize: number | null;
  /** The state of every media track the recording made or used, once it is over and the source is released. */
  trackStates: string[];
}

const card = { quote: "It was the best of times, it was the worst of times.", title: "A Tale of Two Cities", author: "Charles Dickens", coverImage: null, dark: true };

/** Collects every track the page creates from now on, for checking that all of them end. */
function watchTracks(): MediaStreamTrack[] {
  const tracks: MediaStreamTrack[] = [];
  const capture = HTMLCanvasElement.prototype.captureStream;
  HTMLCanvasElement.prototype.captureStream = function (this: HTMLCanvasElement, rate?: number) {
    const stream = capture.call(this, rate);
    tracks.push(...stream.getTracks());
    return stream;
  };
  const destination = AudioContext.prototype.createMediaStreamDestination;
  AudioContext.prototype.createMediaStreamDestination = function (this: AudioContext) {
    const node = destination.call(this);
    tracks.push(...node.stream.getTracks());
    return node;
  };
  return tracks;
}

/** A microphone stand-in: `silenceMs` of silence, a 440 Hz tone of `toneMs`, then silence. */
export function silenceToneSilence(silenceMs: number, toneMs: number): MediaStream {
  const context = new AudioContext();
  const tone = context.createOscillator();
  tone.frequency.value = 440;
  const gain = context.createGain();
  gain.gain.value = 0;
  const start = context.currentTime + silenceMs / 1000;
  gain.gain.setValueAtTime(0.5, start);
  gain.gain.setValueAtTime(0, start + toneMs / 1000);
  const out = context.createMediaStreamDestination();
  tone.connect(gain).connect(out);
  tone.start();
  return out.stream;
}

/** Records `ms` of the microphone (the web view's mock device unless a stream is given) as a voice clip. */
export async function recordVoiceClip(ms: number, source?: MediaStream): Promise<VoiceClipReport> {
  const tracks = watchTracks();
  const microphone = source ?? (await navigator.mediaDevices.getUserMedia({ audio: true }));
  tracks.push(...microphone.getTracks());
  const { session } = await startVoiceReactionRecording(microphone, card, 30_000, () => {}, () => {});
  await new Promise((resolve) => setTimeout(resolve, ms));
  const result = await session.stop();
  const trimmed = result.trimmed ? await result.trimmed.promise : null;
  microphone.getTracks().forEach((track) => track.stop());
  return {
    durationMs: result.durationMs,
    mimeType: result.mimeType,
    size: result.blob.size,
    trimStartMs: result.trimStartMs,
    trimEndMs: result.trimEndMs,
    trimmedDurationMs: trimmed?.durationMs ?? null,
    trimmedSize: trimmed?.blob.size ?? null,
    trackStates: tracks.map((track) => track.readyState),
  };
}
