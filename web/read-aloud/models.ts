// The voice models read-aloud can use, and which of them want short sentences
// merged before rendering.

export type TtsModelId = "kitten_mini_en_v0_8" | "supertonic_3_int8" | "korvex_en_35m";

export interface TtsModelOption {
  id: TtsModelId;
  name: string;
  mergesShortSentences: boolean;
}

export const TTS_MODEL_OPTIONS: readonly TtsModelOption[] = [
  { id: "kitten_mini_en_v0_8", name: "Kitten", mergesShortSentences: true },
  { id: "supertonic_3_int8", name: "Supertonic", mergesShortSentences: true },
  { id: "korvex_en_35m", name: "Korvex", mergesShortSentences: false },
];

export const DEFAULT_TTS_MODEL_ID: TtsModelId = "korvex_en_35m";

export function isTtsModelId(value: unknown): value is TtsModelId {
  return TTS_MODEL_OPTIONS.some((option) => option.id === value);
}

/** The value when it names a model, else the default model. */
export function resolveTtsModelId(value: unknown): TtsModelId {
  return isTtsModelId(value) ? value : DEFAULT_TTS_MODEL_ID;
}

export function ttsModelMergesShortSentences(id: unknown): boolean {
  return TTS_MODEL_OPTIONS.find((option) => option.id === id)?.mergesShortSentences ?? false;
}
