// Plays a book through a phone's native audio player fed by the streaming
// pipeline: the back end renders the source's sentences into chunk files
// ahead of the player, and this adapter is the session coordinator's platform
// adapter for it. Pausing pauses the player and leaves the pipeline running;
// a new voice or playback rate restarts the pipeline where the player stands.
// Every asynchronous step runs on one chain, in call order.
import {
  defaultCommands,
  mobileTtsAudioPause,
  mobileTtsAudioPosition,
  mobileTtsAudioResume,
  mobileTtsAudioSessionStart,
  mobileTtsAudioStop,
  type PipelineCommands,
  type PipelineSentencePayload,
} from "./mobileTts";
import type { TtsPlatformAdapter, TtsRenderSpec, TtsSessionCoordinator } from "./sessionCoordinator";

export interface NativePipelineVoice {
  modelId: string;
  speakerId: number;
}

export interface NativePipelineOptions {
  coordinator: Pick<TtsSessionCoordinator, "sourceLength" | "sourceSentence">;
  /** The selected downloaded voice. */
  getVoice: () => NativePipelineVoice;
  getPlaybackRate?: () => number;
  /** Seconds the native player has played of the current chunk. */
  getPlayerPosition?: () => Promise<number>;
  /** A new request id (the hook advances the active render id). */
  reserveRequestId: () => Promise<number>;
  /** Loads more of the book into the coordinator's source. */
  prewarmSource: () => Promise<unknown>;
  /** Called just before native audio starts or resumes, so the hook accepts its events again. */
  allowNativeEvents?: () => void;
  commands?: PipelineCommands;
}

export interface NativePipelineControls {
  /** Ends the adapter for good: the pipeline and the native audio stop. */
  hardStop(): Promise<void>;
  refillSource(): Promise<void>;
  appendNewSentences(): Promise<void>;
}

export interface NativePipelineAdapter {
  adapter: TtsPlatformAdapter;
  controls: NativePipelineControls;
}

export const NO_TEXT_TO_READ = "No text to read";

export function createNativePipelineAdapter(options: NativePipelineOptions): NativePipelineAdapter {
  const {
    coordinator,
    getVoice,
    getPlaybackRate = () => 1,
    getPlayerPosition = mobileTtsAudioPosition,
    reserveRequestId,
    prewarmSource,
    allowNativeEvents = () => {},
    commands = defaultCommands,
  } = options;

  let started = false;
  let hardStopped = false;
  let pipelineSessionId: number | null = null;
  let lastQueuedIndex = -1;
  let lastRequestedOrdinal = -1;
  let paused = false;
  let pausedOrdinal: number | null = null;
  let startVoiceKey: string | null = null;
  let startRate = 1;
  let startPoint = { ordinal: -1, offsetSeconds: 0 };
  let chain: Promise<unknown> = Promise.resolve();

  /** Runs `step` after every step queued before it; its caller sees its failure, the chain does not. */
  function onChain<T>(step: () => Promise<T>): Promise<T> {
    const run = chain.then(step);
    chain = run.catch(() => {});
    return run;
  }

  const voiceKeyOf = (voice: NativePipelineVoice) => `${voice.modelId}:${voice.speakerId}`;

  function collectFrom(first: number): PipelineSentencePayload[] {
    const sentences: PipelineSentencePayload[] = [];
    for (let index = first; index < coordinator.sourceLength; index += 1) {
      const sentence = coordinator.sourceSentence(index);
      if (sentence) sentences.push({ index, text: sentence.text });
    }
    return sentences;
  }

  async function stopPipeline(id: number | null): Promise<void> {
    if (id !== null) await commands.stop(id).catch(() => {});
  }

  /**
   * Where to restart `ordinal` after a voice or rate change: the point the
   * player reached in it, in seconds of the sentence as rendered at rate 1;
   * 0 unless the player is paused at exactly that sentence with the same voice.
   */
  async function resumeOffset(ordinal: number): Promise<number> {
    if (!paused || pausedOrdinal !== ordinal || voiceKeyOf(getVoice()) !== startVoiceKey) return 0;
    const position = await getPlayerPosition().catch(() => 0);
    const base = ordinal === startPoint.ordinal ? startPoint.offsetSeconds : 0;
    return Number.isFinite(position) && position > 0 ? base + position * startRate : base;
  }

  async function startPipeline(ordinal: number, offsetSeconds = 0): Promise<void> {
    const voice = getVoice();
    const rate = getPlaybackRate();
    const sentences = collectFrom(ordinal);
    if (sentences.length === 0) throw new Error(NO_TEXT_TO_READ);
    const previous = pipelineSessionId;
    pipelineSessionId = null;
    await stopPipeline(previous);
    const requestId = await reserveRequestId();
    try {
      allowNativeEvents();
      await mobileTtsAudioSessionStart(requestId);
      pipelineSessionId = await commands.start({
        sentences,
        sid: voice.speakerId,
        modelId: voice.modelId,
        startIndex: ordinal,
        offsetSeconds,
        playbackRate: rate,
      });
    } catch (error) {
      await mobileTtsAudioStop().catch(() => {});
      throw error;
    }
    lastQueuedIndex = sentences[sentences.length - 1].index;
    startVoiceKey = voiceKeyOf(voice);
    startRate = rate;
    startPoint = { ordinal, offsetSeconds };
    started = true;
    paused = false;
    pausedOrdinal = null;
  }

  async function appendNew(): Promise<void> {
    const id = pipelineSessionId;
    if (!started || id === null) return;
    const sentences = collectFrom(lastQueuedIndex + 1);
    if (sentences.length === 0) return;
    lastQueuedIndex = sentences[sentences.length - 1].index;
    await commands.append(id, sentences).catch(() => {});
  }

  async function speakStep(ordinal: number, resume: boolean): Promise<void> {
    if (hardStopped) return;
    lastRequestedOrdinal = ordinal;
    if (!started) return startPipeline(ordinal);
    if (voiceKeyOf(getVoice()) !== startVoiceKey || getPlaybackRate() !== startRate) {
      return startPipeline(ordinal, await resumeOffset(ordinal));
    }
    if (paused) {
      if (resume && (pausedOrdinal === null || ordinal >= pausedOrdinal)) {
        allowNativeEvents();
        await mobileTtsAudioResume();
        paused = false;
        pausedOrdinal = null;
      } else if (resume) {
        await startPipeline(ordinal);
      }
      return;
    }
    if (ordinal > lastQueuedIndex) await appendNew();
  }

  async function refillSource(): Promise<void> {
    await prewarmSource();
    await onChain(appendNew);
  }

  const adapter: TtsPlatformAdapter = {
    renderSpec(): TtsRenderSpec {
      const voice = getVoice();
      return {
        modelAssetHash: "native-pipeline",
        engineVersion: "sherpa-onnx-1.13.4",
        voiceId: voiceKeyOf(voice),
        speakerId: voice.speakerId,
        locale: "en",
        normalizerVersion: "exact-utf8-v1",
        synthesisRate: 1,
        playbackRate: getPlaybackRate(),
        sampleFormat: "pcm-s16le-mono",
      };
    },
    speak({ ordinal, resume }) {
      if (hardStopped) return Promise.resolve();
      return onChain(() => speakStep(ordinal, resume));
    },
    stop() {
      if (hardStopped) return;
      const ordinal = lastRequestedOrdinal;
      void onChain(async () => {
        if (!started || hardStopped) return;
        await mobileTtsAudioPause().catch(() => {});
        paused = true;
        pausedOrdinal = ordinal;
      });
    },
    refillSource,
  };

  const controls: NativePipelineControls = {
    hardStop() {
      hardStopped = true;
      return onChain(async () => {
        const id = pipelineSessionId;
        pipelineSessionId = null;
        started = false;
        await stopPipeline(id);
        await mobileTtsAudioStop().catch(() => {});
      });
    },
    refillSource,
    appendNewSentences: () => onChain(appendNew),
  };

  return { adapter, controls };
}
