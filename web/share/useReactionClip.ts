// The share dialog's clip modes: opening the microphone or camera, the live
// meters, recording, the review of the finished clip and its trimmed
// re-render. Every change of mode, facing, request or close advances the
// generation; an outcome of an older generation is dropped and its resources
// are released.
import { useCallback, useEffect, useRef, useState } from "react";
import { useToast } from "../shell/toasts";
import {
  DEFAULT_IDLE_BARS,
  REACTION_MAX_DURATION_MS,
  REACTION_MIN_DURATION_MS,
  isReactionRecordingSupported,
  sampleAnalyserFrame,
  type RecordingResult,
} from "./clipMedia";
import { filmAccessErrorMessage, voiceAccessErrorMessage } from "./clipShare";
import type { CardRecord } from "./quoteCard";
import { RECORDING_CANCELLED, startReactionRecording, startVoiceReactionRecording, type RecordingSession, type VoiceRecordingResult } from "./recorders";
import type { TrimmedRender } from "./silenceTrim";

export type ClipMode = "voice" | "camera";
export type ClipStatus = "boot" | "ready" | "recording" | "review" | "error";
export type CameraFacing = "user" | "environment";

export const RECORDING_UNSUPPORTED = "Recording is not supported on this device. You can still share the quote card.";
const STOP_TOO_EARLY = "Record a few more seconds so the clip is complete";
const CLIP_TOO_SHORT = "Clip was too short. Record for at least 3 seconds.";
const EMPTY_CLIP = "Recording produced an empty clip. Please try again.";

type AnyResult = RecordingResult & Partial<Pick<VoiceRecordingResult, "waveformPeaks" | "trimStartMs" | "trimEndMs" | "trimmed">>;

function messageOf(error: unknown): string | undefined {
  return error instanceof Error ? error.message || undefined : typeof error === "string" ? error || undefined : undefined;
}

function stopTracks(stream: MediaStream | null): void {
  stream?.getTracks().forEach((track) => track.stop());
}

export function useReactionClip(card: CardRecord) {
  const { addToast } = useToast();
  const [mode, setMode] = useState<ClipMode | null>(null);
  const [status, setStatus] = useState<ClipStatus>("boot");
  const [error, setError] = useState<string | null>(null);
  const [elapsedMs, setElapsedMs] = useState(0);
  const [facing, setFacing] = useState<CameraFacing>("user");
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [result, setResult] = useState<AnyResult | null>(null);
  const [shareable, setShareable] = useState<RecordingResult | null>(null);
  const [reviewUrl, setReviewUrl] = useState<string | null>(null);
  const [bars, setBars] = useState<number[]>(DEFAULT_IDLE_BARS);

  const generation = useRef(0);
  const streamRef = useRef<MediaStream | null>(null);
  const sessionRef = useRef<RecordingSession<AnyResult> | null>(null);
  const trimmedRef = useRef<TrimmedRender | null>(null);
  const reviewUrlRef = useRef<string | null>(null);
  const cardRef = useRef(card);
  cardRef.current = card;

  /** Forgets the finished clip: its re-render and its playable address. */
  const forgetClip = useCallback(() => {
    trimmedRef.current?.cancel();
    trimmedRef.current = null;
    if (reviewUrlRef.current) URL.revokeObjectURL(reviewUrlRef.current);
    reviewUrlRef.current = null;
    setReviewUrl(null);
    setResult(null);
    setShareable(null);
  }, []);

  /** Releases every device and recording, and moves to a new generation. */
  const releaseAll = useCallback(() => {
    generation.current += 1;
    sessionRef.current?.cancel();
    sessionRef.current = null;
    stopTracks(streamRef.current);
    streamRef.current = null;
    setStream(null);
    forgetClip();
  }, [forgetClip]);

  const openDevices = useCallback(
    (nextMode: ClipMode, nextFacing: CameraFacing) => {
      releaseAll();
      const gen = generation.current;
      setMode(nextMode);
      setFacing(nextFacing);
      setElapsedMs(0);
      setError(null);
      setBars(DEFAULT_IDLE_BARS);
      setStatus("boot");
      const fail = (message: string) => {
        setError(message);
        setStatus("error");
      };
      if (!isReactionRecordingSupported()) return fail(RECORDING_UNSUPPORTED);
      const accessMessage = nextMode === "voice" ? voiceAccessErrorMessage : filmAccessErrorMessage;
      if (!navigator.mediaDevices?.getUserMedia) return fail(accessMessage(null));
      const constraints: MediaStreamConstraints =
        nextMode === "voice"
          ? { audio: true }
          : { video: { facingMode: nextFacing, width: { ideal: 1280 }, height: { ideal: 720 } }, audio: true };
      navigator.mediaDevices.getUserMedia(constraints).then(
        (granted) => {
          if (gen !== generation.current) return stopTracks(granted);
          streamRef.current = granted;
          setStream(granted);
          setStatus("ready");
        },
        (refusal: unknown) => {
          if (gen === generation.current) fail(accessMessage(refusal));
        },
      );
    },
    [releaseAll],
  );

  /** Back to the card: devices released, nothing recording. */
  const leaveClipMode = useCallback(() => {
    releaseAll();
    setMode(null);
    setStatus("boot");
    setError(null);
  }, [releaseAll]);

  useEffect(() => () => releaseAll(), [releaseAll]);

  // Live microphone bars while ready to record.
  useEffect(() => {
    if (mode !== "voice" || status !== "ready" || !stream) return;
    let context: AudioContext;
    try {
      context = new AudioContext();
    } catch {
      return;
    }
    const analyser = context.createAnalyser();
    analyser.fftSize = 256;
    analyser.smoothingTimeConstant = 0.75;
    const source = context.createMediaStreamSource(stream);
    source.connect(analyser);
    void context.resume().catch(() => {});
    const frequency = new Uint8Array(analyser.frequencyBinCount);
    const waveform = new Uint8Array(analyser.fftSize);
    let frame = requestAnimationFrame(function meter() {
      setBars(sampleAnalyserFrame(analyser, frequency, waveform).levels);
      frame = requestAnimationFrame(meter);
    });
    return () => {
      cancelAnimationFrame(frame);
      source.disconnect();
      void context.close().catch(() => {});
    };
  }, [mode, status, stream]);

  const finish = useCallback(
    (finished: AnyResult, gen: number) => {
      const stale = gen !== generation.current;
      const tooShort = finished.durationMs < REACTION_MIN_DURATION_MS;
      const empty = finished.blob.size === 0;
      if (stale || tooShort || empty) finished.trimmed?.cancel();
      if (stale) return;
      sessionRef.current = null;
      if (tooShort) {
        addToast(CLIP_TOO_SHORT, "info");
        setStatus("ready");
        return;
      }
      if (empty) {
        setError(EMPTY_CLIP);
        setStatus("error");
        return;
      }
      const url = URL.createObjectURL(finished.blob);
      reviewUrlRef.current = url;
      setReviewUrl(url);
      setResult(finished);
      const trimmed = finished.trimmed;
      trimmedRef.current = trimmed ?? null;
      setShareable(trimmed ? null : finished);
      trimmed?.promise.then(
        (clip) => {
          if (gen === generation.current && trimmedRef.current === trimmed) setShareable(clip);
        },
        (failure: unknown) => {
          if (gen !== generation.current || trimmedRef.current !== trimmed) return;
          console.warn("Trimmed voice render failed, sharing untrimmed", failure);
          setShareable(finished);
        },
      );
      setStatus("review");
    },
    [addToast],
  );

  const startRecording = useCallback(async () => {
    const microphone = streamRef.current;
    if (!mode || !microphone) return;
    forgetClip();
    setError(null);
    setElapsedMs(0);
    const gen = generation.current;
    const current = () => gen === generation.current;
    try {
      const { session } =
        mode === "voice"
          ? await startVoiceReactionRecording(
              microphone,
              cardRef.current,
              REACTION_MAX_DURATION_MS,
              (t, levels) => {
                if (!current()) return;
                setElapsedMs(t);
                setBars(levels);
              },
              (done) => finish(done, gen),
            )
          : await startReactionRecording(
              microphone,
              cardRef.current,
              facing === "user",
              REACTION_MAX_DURATION_MS,
              (t) => current() && setElapsedMs(t),
              (done) => finish(done, gen),
            );
      if (!current()) return session.cancel();
      sessionRef.current = session as RecordingSession<AnyResult>;
      setStatus("recording");
    } catch (failure) {
      if (!current()) return;
      setError(messageOf(failure) ?? "Failed to start recording");
      setStatus("error");
    }
  }, [mode, facing, finish, forgetClip]);

  const stopRecording = useCallback(() => {
    const session = sessionRef.current;
    if (!session) return;
    if (session.getElapsedMs() < REACTION_MIN_DURATION_MS) {
      addToast(STOP_TOO_EARLY, "info");
      return;
    }
    const gen = generation.current;
    session.stop().then(
      (done) => finish(done, gen),
      (failure: unknown) => {
        const message = messageOf(failure);
        if (message === RECORDING_CANCELLED || gen !== generation.current) return;
        sessionRef.current = null;
        setError(message ?? "Failed to finish recording");
        setStatus("error");
      },
    );
  }, [addToast, finish]);

  const cancelRecording = useCallback(() => {
    sessionRef.current?.cancel();
    sessionRef.current = null;
    forgetClip();
    setElapsedMs(0);
    setStatus("ready");
  }, [forgetClip]);

  const retake = useCallback(() => {
    forgetClip();
    setElapsedMs(0);
    setStatus(streamRef.current ? "ready" : "boot");
  }, [forgetClip]);

  return {
    mode,
    status,
    error,
    elapsedMs,
    facing,
    stream,
    result,
    shareable,
    reviewUrl,
    bars,
    openDevices,
    leaveClipMode,
    releaseAll,
    startRecording,
    stopRecording,
    cancelRecording,
    retake,
  };
}

export type ReactionClip = ReturnType<typeof useReactionClip>;
