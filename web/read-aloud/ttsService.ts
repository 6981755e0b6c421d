// The speech service as the read-aloud player sees it: the session's active
// render id and the render adapter that turns source sentences into audio.
import { parseRenderedSentence } from "./packet";
import type { TtsRenderAdapter, TtsRenderedSentence, TtsRenderSpec } from "./sessionCoordinator";

export type TtsInvoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

/**
 * The active render id. Replies of `set_active_tts_id` may arrive out of
 * order (a quick stop then play); the largest id seen is kept, so an older
 * reply arriving last never makes every later render stale.
 */
export class ActiveTtsId {
  private id = 0;
  constructor(private readonly invoke: TtsInvoke) {}

  get current(): number {
    return this.id;
  }

  /** A new session that the service takes no part in (the system voice). */
  advanceLocally(): number {
    this.id += 1;
    return this.id;
  }

  /** Asks the service for a new session id (the last known + 1) and keeps the largest answer. */
  async advance(): Promise<number> {
    const requested = this.id + 1;
    this.id = Math.max(this.id, requested);
    const answered = await this.invoke<number>("set_active_tts_id", { id: requested });
    if (typeof answered === "number" && Number.isFinite(answered)) this.id = Math.max(this.id, answered);
    return this.id;
  }
}

/** A resume point: the sentence rendered from `seconds` in under `rateRevision`. */
export interface TtsRenderOffset {
  ordinal: number;
  rateRevision: number;
  seconds: number;
}

export interface ServiceVoice {
  modelId: string;
  speakerId: number;
  playbackRate: number;
}

/** A model's asset fingerprint asked for ahead (a start asks for it beside the active id). */
export interface PrefetchedAssetHash {
  modelId: string;
  hash: Promise<string>;
}

export function prefetchAssetHash(invoke: TtsInvoke, modelId: string): PrefetchedAssetHash {
  const hash = invoke<string>("get_tts_model_asset_hash", { modelId });
  // A start abandoned before it renders never asks for it.
  hash.catch(() => {});
  return { modelId, hash };
}

const MAX_RENDER_TOKEN = 0xffff_fffe;

/** Numeric render tokens, one per request over the player's life. */
export class RenderTokens {
  private last = 0;
  next(): number {
    this.last = this.last >= MAX_RENDER_TOKEN ? 1 : this.last + 1;
    return this.last;
  }
}

/** Extra fields a trace recorder adds to a render request. */
export type RenderDiagnostics = (ordinal: number) => Record<string, unknown> | undefined;

/**
 * Renders through `render_tts_sentence` under the active id captured when
 * rendering started. Each request gets a numeric token of its own so that
 * `cancel` can make the service drop it.
 */
export class ServiceRenderAdapter implements TtsRenderAdapter {
  /** One render in flight: a second one would share the engine and slow the sentence due next. */
  readonly maxConcurrency = 1;
  private inFlight = new Set<number>();
  /** The one sentence that starts mid-way after a speed change. */
  offset: TtsRenderOffset | null = null;
  /** The active id the renders are made under. */
  requestId = 0;
  /** The fingerprint already asked for, used when the voice is still that model's. */
  assetHash: PrefetchedAssetHash | null = null;

  constructor(
    private readonly invoke: TtsInvoke,
    private readonly tokens: RenderTokens,
    private readonly voice: () => ServiceVoice,
    readonly refillSource: () => Promise<unknown>,
    private readonly diagnostics: RenderDiagnostics = () => undefined,
  ) {}

  /** The render key of the service's cache, as the session records it. */
  async prepareRenderSpec(): Promise<TtsRenderSpec> {
    const { modelId, speakerId, playbackRate } = this.voice();
    const early = this.assetHash;
    this.assetHash = null;
    const modelAssetHash = await (early?.modelId === modelId ? early.hash : this.invoke<string>("get_tts_model_asset_hash", { modelId }));
    return {
      modelAssetHash,
      engineVersion: "sherpa-onnx-1.13.4",
      voiceId: `${modelId}:${speakerId}`,
      modelId,
      speakerId,
      locale: "en",
      normalizerVersion: "exact-utf8-v1",
      synthesisRate: 1,
      playbackRate,
      sampleFormat: "pcm-s16le-mono",
    };
  }

  async render({
    ordinal,
    sentence,
    rateRevision,
    renderSpec,
  }: Parameters<TtsRenderAdapter["render"]>[0]): Promise<TtsRenderedSentence> {
    const token = this.tokens.next();
    const offset = this.offset;
    let offsetSeconds = 0;
    if (offset && offset.ordinal === ordinal && offset.rateRevision === rateRevision) {
      offsetSeconds = offset.seconds;
      this.offset = null;
    }
    const requestId = this.requestId;
    const playbackRate = Number(renderSpec.playbackRate) || 1;
    this.inFlight.add(token);
    try {
      const reply = await this.invoke<ArrayBuffer>("render_tts_sentence", {
        ...this.diagnostics(ordinal),
        text: sentence.text,
        sid: renderSpec.speakerId,
        modelId: renderSpec.modelId,
        requestId,
        renderToken: token,
        playbackRate,
        offsetSeconds,
      });
      return { ...parseRenderedSentence(reply, sentence.text, requestId, ordinal), playbackRate, sourceOffsetSeconds: offsetSeconds };
    } finally {
      this.inFlight.delete(token);
    }
  }

  /** Tells the service to drop every render still running. */
  cancel(): void {
    for (const token of this.inFlight) void this.invoke("cancel_tts_render", { renderToken: token }).catch(() => {});
    this.inFlight.clear();
  }
}
