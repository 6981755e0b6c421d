// The optional trace of a read-aloud session: when the window defines
// `__ovrelCreateTtsTraceRecorder`, every session gets a recorder that receives
// what the session did, one record per step, for diagnosing a session from
// outside (the recorder decides where the records go).
import { createSourceOrderKey } from "./sentences";
import type { TtsSessionCoordinator, TtsSessionEvent } from "./sessionCoordinator";

export type TtsTraceRecord = { event: string } & Record<string, unknown>;

export interface TtsTraceRecorder {
  record(entry: TtsTraceRecord): void;
  flush?(): Promise<unknown> | unknown;
  saveJavaScriptArtifacts?(artifacts: {
    ordinal: number;
    sourceText: string;
    spokenText: string;
    renderSpec: Record<string, unknown>;
    samples: Int16Array;
    sampleRate: number;
  }): void;
  nativeDiagnosticContext?(ordinal: number): Record<string, unknown> | undefined;
}

export type TtsTraceFactory = (sessionId: string) => TtsTraceRecorder | null | undefined;

declare global {
  interface Window {
    __ovrelCreateTtsTraceRecorder?: TtsTraceFactory;
  }
}

/** The window's trace hook, when it defines one. */
export function windowTraceFactory(): TtsTraceFactory | undefined {
  return typeof window === "undefined" ? undefined : window.__ovrelCreateTtsTraceRecorder;
}

/** One session's recorder; a recorder that throws never disturbs reading. */
export class TtsTrace {
  private readonly recorder: TtsTraceRecorder | null;

  constructor(factory: TtsTraceFactory, sessionId: string) {
    let recorder: TtsTraceRecorder | null = null;
    try {
      recorder = factory(sessionId) ?? null;
    } catch {
      recorder = null;
    }
    this.recorder = recorder;
  }

  record(entry: TtsTraceRecord): void {
    try {
      this.recorder?.record(entry);
    } catch {
      // tracing is best effort
    }
  }

  diagnostics(ordinal: number): Record<string, unknown> | undefined {
    try {
      return this.recorder?.nativeDiagnosticContext?.(ordinal) ?? undefined;
    } catch {
      return undefined;
    }
  }

  /** SESSION_STOP, then the recorder's flush. */
  async stop(reason: string): Promise<void> {
    this.record({ event: "SESSION_STOP", reason });
    try {
      await this.recorder?.flush?.();
    } catch {
      // tracing is best effort
    }
  }

  /** Records what a coordinator event means for the trace. */
  observe(event: TtsSessionEvent, coordinator: TtsSessionCoordinator): void {
    if (!this.recorder) return;
    switch (event.type) {
      case "SOURCE_EMIT": {
        const { ordinal, descriptor } = event;
        this.record({
          event: "SOURCE_EMIT",
          ordinal,
          sourceOrderKey: descriptor.sourceOrderKey,
          sourceRange: JSON.stringify(descriptor.range),
          sourceTextHash: descriptor.sourceTextHash,
          spokenTextHash: descriptor.spokenTextHash,
        });
        break;
      }
      case "RENDER_REQUEST": {
        const { ordinal, renderToken, rateRevision, descriptor } = event;
        this.record({
          event: "RENDER_REQUEST",
          ordinal,
          renderToken,
          rateRevision,
          sourceOrderKey: createSourceOrderKey(descriptor.range),
          sourceTextHash: descriptor.sourceTextHash,
          spokenTextHash: descriptor.spokenTextHash,
        });
        break;
      }
      case "RENDER_COMPLETE": {
        const { ordinal, renderToken, rateRevision, pcmHash, chunk, renderSpec } = event;
        const frameCount = chunk.samples.length;
        this.record({ event: chunk.cacheHit ? "CACHE_HIT" : "CACHE_MISS", ordinal, renderToken, rateRevision, pcmHash });
        this.record({
          event: "NATIVE_CHUNK",
          ordinal,
          renderToken,
          chunkSeq: 0,
          frameOffset: 0,
          frameCount,
          totalFrameCount: frameCount,
          eos: true,
          sampleRate: chunk.sampleRate,
          channels: 1,
          pcmHash,
        });
        this.record({
          event: "RENDER_COMPLETE",
          ordinal,
          renderToken,
          rateRevision,
          frameCount,
          totalFrameCount: frameCount,
          sampleRate: chunk.sampleRate,
          channels: 1,
          pcmHash,
        });
        try {
          this.recorder.saveJavaScriptArtifacts?.({
            ordinal,
            sourceText: coordinator.sourceSentence(ordinal)?.text ?? chunk.text,
            spokenText: chunk.text,
            renderSpec,
            samples: chunk.samples,
            sampleRate: chunk.sampleRate,
          });
        } catch {
          // tracing is best effort
        }
        break;
      }
      case "SCHEDULED":
        this.record({ event: "SCHEDULE", ordinal: event.ordinal, scheduleToken: event.schedule.token, startAt: event.schedule.startAt, endAt: event.schedule.endAt });
        break;
      case "AUDIO_START":
      case "AUDIO_CANCEL":
      case "AUDIO_NATURAL_END":
        this.record({ event: event.type, ordinal: event.ordinal, scheduleToken: event.scheduleToken });
        break;
    }
  }
}
