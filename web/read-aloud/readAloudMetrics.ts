// Usage analytics of read-aloud: how long the user waits for the first audio,
// how long audio plays, how often and how long it stalls, and why it ended.
// One attempt is one stretch of buffering and playing; a pause ends it and the
// resume starts a new one marked `resumed`.
import { useAtomValue } from "jotai";
import { useEffect, useRef } from "react";
import { trackEvent } from "../account/analytics";
import { ttsErrorAtom, ttsStatusAtom } from "./atoms";
import { resolveTtsModelId } from "./models";

export const NO_TEXT_ERROR = "No text to read";
/** The shortest buffering after the first audio that counts as a stall. */
export const STALL_MIN_MS = 500;

/** The voice set-up sent with every event. */
export interface ReadAloudSetup {
  engine: "native" | "downloaded";
  /** The model id for downloadable voices, "platform" for the system voice. */
  model: string;
  playbackRate: number;
  speaker?: number;
  renderSpeed?: number;
}

/** The set-up from the resolved settings: speaker and render speed only for downloadable voices. */
export function readAloudSetup({
  engine,
  modelId,
  playbackRate,
  speakerId,
  renderSpeeds,
}: {
  engine: "native" | "downloaded";
  modelId: unknown;
  playbackRate: number;
  speakerId?: number;
  renderSpeeds?: Record<string, number>;
}): ReadAloudSetup {
  if (engine !== "downloaded") return { engine, model: "platform", playbackRate };
  const model = resolveTtsModelId(modelId);
  return { engine, model, playbackRate, speaker: speakerId, renderSpeed: renderSpeeds?.[model] };
}

export type ReadAloudEventSink = (name: string, properties: Record<string, unknown>) => void;

interface ReadAloudAttempt {
  startedAt: number;
  resumed: boolean;
  firstAudioAt: number | null;
  phase: "buffering" | "playing";
  phaseAt: number;
  playedMs: number;
  stalls: number;
  stallMs: number;
  error: boolean;
  noText: boolean;
}

const tenths = (ms: number) => Math.round(ms / 100) / 10;
const wholeSeconds = (ms: number) => Math.round(ms / 1000);

function setupProperties(setup: ReadAloudSetup): Record<string, unknown> {
  const properties: Record<string, unknown> = { engine: setup.engine, model: setup.model, playbackRate: setup.playbackRate };
  if (setup.speaker !== undefined) properties.speaker = setup.speaker;
  if (typeof setup.renderSpeed === "number" && Number.isFinite(setup.renderSpeed)) {
    properties.renderSpeed = Math.round(setup.renderSpeed * 100) / 100;
  }
  return properties;
}

export class ReadAloudMetrics {
  private attempt: ReadAloudAttempt | null = null;
  private status = "idle";
  private error: string | null = null;
  private endReason: string | null = null;
  private closed = false;

  constructor(private readonly sink: ReadAloudEventSink) {}

  /** Why the running attempt is about to end ("finished", "book_closed", ...); ignored without one. */
  noteEndReason(reason: string): void {
    if (this.attempt) this.endReason = reason;
  }

  update(status: string, error: string | null, setup: ReadAloudSetup, now = Date.now()): void {
    const previousStatus = this.status;
    const previousError = this.error;
    this.status = status;
    this.error = error;
    const attempt = this.attempt;
    if (attempt && error && error !== previousError) {
      if (error === NO_TEXT_ERROR) attempt.noText = true;
      else attempt.error = true;
    }
    if (status === previousStatus) return;
    const active = status === "buffering" || status === "playing";
    if (this.closed) {
      if (!active) this.closed = false;
      return;
    }
    if (attempt) {
      this.closePhase(attempt, now);
      if (active) {
        if (status === "playing" && attempt.firstAudioAt === null) this.recordFirstAudio(attempt, setup, now);
        attempt.phase = status;
      } else {
        this.finish(attempt, this.reasonFor(attempt, status), setup, now);
      }
      return;
    }
    if (!active) return;
    this.endReason = null;
    const started: ReadAloudAttempt = {
      startedAt: now,
      resumed: previousStatus === "paused",
      firstAudioAt: null,
      phase: status,
      phaseAt: now,
      playedMs: 0,
      stalls: 0,
      stallMs: 0,
      error: false,
      noText: false,
    };
    this.attempt = started;
    if (status === "playing") this.recordFirstAudio(started, setup, now);
  }

  /** The page is going away: the running attempt ends as "app_closed". */
  close(setup: ReadAloudSetup, now = Date.now()): void {
    const attempt = this.attempt;
    if (!attempt) return;
    this.closePhase(attempt, now);
    this.finish(attempt, "app_closed", setup, now);
    this.closed = true;
  }

  private closePhase(attempt: ReadAloudAttempt, now: number): void {
    const elapsed = Math.max(0, now - attempt.phaseAt);
    if (attempt.phase === "playing") attempt.playedMs += elapsed;
    else if (attempt.firstAudioAt !== null && elapsed >= STALL_MIN_MS) {
      attempt.stalls += 1;
      attempt.stallMs += elapsed;
    }
    attempt.phaseAt = now;
  }

  private recordFirstAudio(attempt: ReadAloudAttempt, setup: ReadAloudSetup, now: number): void {
    attempt.firstAudioAt = now;
    if (attempt.resumed) return;
    this.sink("read_aloud_first_audio", { waitSeconds: tenths(now - attempt.startedAt), ...setupProperties(setup) });
  }

  private reasonFor(attempt: ReadAloudAttempt, status: string): string {
    if (attempt.error) return "error";
    if (attempt.noText) return "no_text";
    if (this.endReason) return this.endReason;
    return status === "paused" ? "paused" : "stopped";
  }

  private finish(attempt: ReadAloudAttempt, reason: string, setup: ReadAloudSetup, now: number): void {
    this.attempt = null;
    this.endReason = null;
    this.sink("read_aloud_stopped", {
      reason,
      resumed: attempt.resumed,
      gotAudio: attempt.firstAudioAt !== null,
      waitSeconds: tenths((attempt.firstAudioAt ?? now) - attempt.startedAt),
      playedSeconds: wholeSeconds(attempt.playedMs),
      stalls: attempt.stalls,
      stallSeconds: wholeSeconds(attempt.stallMs),
      ...setupProperties(setup),
    });
  }
}

/** The interface's one read-aloud metrics object. */
export const readAloudMetrics = new ReadAloudMetrics((name, properties) => trackEvent(name, properties));

export function noteReadAloudEndReason(reason: string): void {
  readAloudMetrics.noteEndReason(reason);
}

/**
 * Follows the read-aloud status and error for the analytics; mounted once by
 * the frame. `setup` is the current voice set-up (`readAloudSetup`).
 */
export function useReadAloudMetrics(setup: ReadAloudSetup): void {
  const status = useAtomValue(ttsStatusAtom);
  const error = useAtomValue(ttsErrorAtom);
  const latestSetup = useRef(setup);
  latestSetup.current = setup;

  useEffect(() => {
    readAloudMetrics.update(status, error, latestSetup.current);
  }, [status, error]);

  useEffect(() => {
    const onPageHide = () => readAloudMetrics.close(latestSetup.current);
    window.addEventListener("pagehide", onPageHide);
    return () => window.removeEventListener("pagehide", onPageHide);
  }, []);
}
