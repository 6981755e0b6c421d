// The system voice: the web view's own speech synthesis, one utterance per
// sentence, as the session coordinator's platform adapter.
import type { TtsPlatformAdapter, TtsRenderSpec, TtsSourceSentence } from "./sessionCoordinator";

export const SYSTEM_VOICE_UNAVAILABLE = "On-device text-to-speech is not available on this device";
export const SYSTEM_VOICE_FAILED = "On-device speech failed";

/** What the adapter needs of the web view's speech synthesis. */
export interface WebSpeech {
  synthesis: Pick<SpeechSynthesis, "speak" | "cancel" | "pause" | "resume" | "paused">;
  Utterance: new (text: string) => SpeechSynthesisUtterance;
}

/** The web view's speech synthesis, when it has one. */
export function webSpeech(): WebSpeech | null {
  const synthesis = typeof window === "undefined" ? undefined : window.speechSynthesis;
  const Utterance = typeof window === "undefined" ? undefined : window.SpeechSynthesisUtterance;
  return synthesis && Utterance ? { synthesis, Utterance } : null;
}

export function systemVoiceRenderSpec(playbackRate: number): TtsRenderSpec {
  return {
    modelAssetHash: "platform-native-web-speech",
    engineVersion: "platform-native",
    voiceId: "platform-default",
    locale: "en",
    normalizerVersion: "platform-native",
    synthesisRate: playbackRate,
    sampleFormat: "platform-native",
  };
}

export interface SystemVoiceEvents {
  speech: () => WebSpeech | null;
  rate: () => number;
  volume: () => number;
  /** Speaking started or stopped (the listening clock). */
  onSpeaking: (speaking: boolean) => void;
  onStart: (ordinal: number) => void;
  onEnd: (ordinal: number) => void;
  onError: (message: string) => void;
  refillSource: () => Promise<unknown>;
}

const clampVolume = (volume: number) => (Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : 1);

export class SystemVoiceAdapter implements TtsPlatformAdapter {
  private utterance: SpeechSynthesisUtterance | null = null;
  /** Set while we stopped the speech ourselves, so its end and error reports are ignored. */
  stopped = false;

  constructor(private readonly events: SystemVoiceEvents) {}

  renderSpec(): TtsRenderSpec {
    return systemVoiceRenderSpec(this.events.rate());
  }

  refillSource(): Promise<unknown> {
    return this.events.refillSource();
  }

  speak({ ordinal, sentence }: { ordinal: number; sentence: TtsSourceSentence }): void {
    this.stopped = false;
    const speech = this.events.speech();
    if (!speech) throw new Error(SYSTEM_VOICE_UNAVAILABLE);
    const utterance = new speech.Utterance(sentence.text);
    utterance.volume = clampVolume(this.events.volume());
    utterance.rate = this.events.rate();
    this.utterance = utterance;
    const current = () => this.utterance === utterance;
    const clock = (speaking: boolean) => {
      if (current()) this.events.onSpeaking(speaking);
    };
    utterance.onstart = () => {
      clock(true);
      this.events.onStart(ordinal);
    };
    utterance.onend = () => {
      clock(false);
      if (!this.stopped) this.events.onEnd(ordinal);
    };
    utterance.onerror = (event) => {
      clock(false);
      if (!this.stopped) this.events.onError(event.error || SYSTEM_VOICE_FAILED);
    };
    utterance.onpause = () => clock(false);
    utterance.onresume = () => clock(true);
    speech.synthesis.speak(utterance);
  }

  stop(): void {
    if (this.utterance) this.events.onSpeaking(false);
    this.utterance = null;
    this.stopped = true;
    this.events.speech()?.synthesis.cancel();
  }

  /** Pauses the speech in place (a later `resume` goes on mid-sentence). */
  pause(): void {
    this.events.onSpeaking(false);
    this.stopped = true;
    this.events.speech()?.synthesis.pause();
  }

  resume(): void {
    this.stopped = false;
    this.events.speech()?.synthesis.resume();
  }
}
