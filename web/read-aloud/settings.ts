// The read-aloud settings the player reads: the stored settings record and
// the atoms over its fields, the voices of each model, the speeds and the
// rules that keep a chosen voice and speed valid.
import { atom } from "jotai";
import { atomWithStorage } from "jotai/utils";
import { localStorageRecord } from "../settings/userSettings";
import { isMobilePlatform } from "../shell/device";
import { DEFAULT_TTS_MODEL_ID, isTtsModelId, resolveTtsModelId, TTS_MODEL_OPTIONS, type TtsModelId } from "./models";

export type TtsEngine = "native" | "downloaded";

/** Stored as JSON under "ttsSettings"; a field missing there stays missing and is resolved where read. */
export interface TtsSettings {
  engine?: TtsEngine;
  highlightEnabled?: boolean;
  volume?: number;
  speakerId?: number;
  modelId?: string;
  lastSpeakerIdByModel?: Partial<Record<string, number>>;
  readAloudSpeed?: number;
}

export const TTS_SETTINGS_STORAGE_KEY = "ttsSettings";

export const ttsSettingsAtom = atomWithStorage<TtsSettings>(
  TTS_SETTINGS_STORAGE_KEY,
  { highlightEnabled: true, volume: 1, speakerId: 0, modelId: DEFAULT_TTS_MODEL_ID, lastSpeakerIdByModel: { [DEFAULT_TTS_MODEL_ID]: 0 } },
  localStorageRecord<TtsSettings>("read-aloud settings"),
  { getOnInit: true },
);

export interface TtsVoice {
  modelId: TtsModelId;
  speakerId: number;
  key: string;
  label: string;
  description: string;
  subtitle: string;
}

const voice = (modelId: TtsModelId, speakerId: number, key: string, label: string, description: string): TtsVoice => ({
  modelId,
  speakerId,
  key,
  label,
  description,
  subtitle: "English",
});

export const TTS_VOICES_BY_MODEL: Record<TtsModelId, readonly TtsVoice[]> = {
  kitten_mini_en_v0_8: [
    voice("kitten_mini_en_v0_8", 0, "expr-voice-2-m", "Jasper", "Warm / steady"),
    voice("kitten_mini_en_v0_8", 1, "expr-voice-2-f", "Bella", "Clear / balanced"),
    voice("kitten_mini_en_v0_8", 2, "expr-voice-3-m", "Bruno", "Deep / calm"),
    voice("kitten_mini_en_v0_8", 5, "expr-voice-4-f", "Rosie", "Soft / clear"),
    voice("kitten_mini_en_v0_8", 7, "expr-voice-5-f", "Kiki", "Light / friendly"),
  ],
  supertonic_3_int8: [
    voice("supertonic_3_int8", 0, "speaker_0", "Clara", "Grounded / clear"),
    voice("supertonic_3_int8", 2, "speaker_2", "Maya", "Warm / expressive"),
    voice("supertonic_3_int8", 4, "speaker_4", "Helen", "Deep / composed"),
    voice("supertonic_3_int8", 5, "speaker_5", "Leo", "Bright / articulate"),
    voice("supertonic_3_int8", 8, "speaker_8", "Milo", "Soft / lively"),
  ],
  korvex_en_35m: [
    voice("korvex_en_35m", 0, "korvex-en-f1", "Nora", "Bright / clear"),
    voice("korvex_en_35m", 1, "korvex-en-m1", "Owen", "Deep / calm"),
  ],
};

export const DEFAULT_TTS_VOICE_BY_MODEL: Record<TtsModelId, number> = {
  kitten_mini_en_v0_8: 1,
  supertonic_3_int8: 0,
  korvex_en_35m: 0,
};

export function getVoicesForModel(model: TtsModelId): readonly TtsVoice[] {
  return TTS_VOICES_BY_MODEL[model];
}

export function getVoiceBySpeakerId(model: TtsModelId, speakerId: number): TtsVoice | undefined {
  return TTS_VOICES_BY_MODEL[model].find((v) => v.speakerId === speakerId);
}

export function getDefaultSpeakerIdForModel(model: TtsModelId): number {
  return DEFAULT_TTS_VOICE_BY_MODEL[model];
}

/** The id when a voice of the model has it, else the model's default voice. */
export function clampSpeakerIdForModel(model: TtsModelId, id: unknown): number {
  return typeof id === "number" && Number.isFinite(id) && TTS_VOICES_BY_MODEL[model].some((v) => v.speakerId === id)
    ? id
    : getDefaultSpeakerIdForModel(model);
}

export function getCurrentModelId(settings: TtsSettings): TtsModelId {
  return resolveTtsModelId(settings.modelId);
}

/** The current speaker for the current model, else the one last chosen for `model`, else its default. */
export function getSpeakerForModel(settings: TtsSettings, model: TtsModelId): number {
  const id = model === getCurrentModelId(settings) ? settings.speakerId : settings.lastSpeakerIdByModel?.[model];
  return clampSpeakerIdForModel(model, id ?? getDefaultSpeakerIdForModel(model));
}

export function resolveDownloadedTtsVoice({ modelId, speakerId }: { modelId?: unknown; speakerId?: unknown }) {
  const model = resolveTtsModelId(modelId);
  return { modelId: model, speakerId: clampSpeakerIdForModel(model, speakerId) };
}

/** The stored engine, else the system voice on phones and the downloadable voices elsewhere. */
export function resolveTtsEngine(settings: TtsSettings, mobile: boolean): TtsEngine {
  return settings.engine ?? (mobile ? "native" : "downloaded");
}

export const TTS_PREVIEW_TEXT = "The library was quiet except for the turning of a single page.";

/** True on phones; false on desktop and when the platform is unknown. */
export function isMobileTtsPlatform(): boolean {
  try {
    return isMobilePlatform();
  } catch {
    return false;
  }
}

/** The model that was the default before the current one. */
export function getPreviousDefaultTtsModelId(mobile: boolean): TtsModelId {
  return mobile ? "kitten_mini_en_v0_8" : "supertonic_3_int8";
}

/** Whether the stored settings text names a model (then it was chosen, not defaulted). */
export function savedTtsSettingsHaveModel(stored: string | null | undefined): boolean {
  if (typeof stored !== "string") return false;
  try {
    const value: unknown = JSON.parse(stored);
    return typeof value === "object" && value !== null && isTtsModelId((value as { modelId?: unknown }).modelId);
  } catch {
    return false;
  }
}

/** The models worth adopting when installed, most wanted first, without repeats. */
export function getTtsModelsToKeep(mobile: boolean): TtsModelId[] {
  const ids = [DEFAULT_TTS_MODEL_ID, getPreviousDefaultTtsModelId(mobile), ...TTS_MODEL_OPTIONS.map((option) => option.id)];
  return [...new Set(ids)];
}

export const TTS_MODELS_TO_KEEP: readonly TtsModelId[] = getTtsModelsToKeep(isMobileTtsPlatform());

export const TTS_PLAYBACK_RATES = [1, 1.25, 1.5, 1.75, 2] as const;
export const MIN_TTS_PLAYBACK_RATE = 1;
export const MAX_TTS_PLAYBACK_RATE = 2;
/** The share of real time rendering may take for a speed to count as sustainable. */
export const RENDER_HEADROOM = 0.85;

export function resolveTtsPlaybackRate(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 1;
  return Math.min(MAX_TTS_PLAYBACK_RATE, Math.max(MIN_TTS_PLAYBACK_RATE, value));
}

const isMeasured = (speed: unknown): speed is number => typeof speed === "number" && Number.isFinite(speed) && speed > 0;

/** The fastest listed speed that rendering at `renderSpeed` (seconds per audio second) keeps up with. */
export function maxSustainableTtsPlaybackRate(renderSpeed: unknown): number {
  if (!isMeasured(renderSpeed)) return MAX_TTS_PLAYBACK_RATE;
  const limit = RENDER_HEADROOM / renderSpeed;
  return [...TTS_PLAYBACK_RATES].reverse().find((rate) => rate <= limit) ?? MIN_TTS_PLAYBACK_RATE;
}

export interface FasterTtsModel {
  id: TtsModelId;
  measured: boolean;
  maxRate: number;
}

/**
 * Another model that reads faster here than the current one: measured ones
 * first, then the highest sustainable speed; an unmeasured model may be faster.
 */
export function findFasterTtsModel(
  currentId: TtsModelId,
  ids: readonly TtsModelId[],
  speeds: Partial<Record<string, number>>,
): FasterTtsModel | null {
  const current = maxSustainableTtsPlaybackRate(speeds[currentId]);
  const candidates = ids
    .filter((id) => id !== currentId)
    .map((id) => ({ id, measured: isMeasured(speeds[id]), maxRate: maxSustainableTtsPlaybackRate(speeds[id]) }))
    .filter((candidate) => !candidate.measured || candidate.maxRate > current);
  // Array.prototype.sort is stable, so ties keep the given order.
  candidates.sort((a, b) => Number(b.measured) - Number(a.measured) || b.maxRate - a.maxRate);
  return candidates[0] ?? null;
}

export function isTtsPlaybackRateUnsustainable(rate: number, renderSpeed: unknown): boolean {
  return rate > 1 && typeof renderSpeed === "number" && Number.isFinite(renderSpeed) && rate * renderSpeed >= 1;
}

/** "1x", "1.25x", "1.5x", … */
export function formatTtsPlaybackRate(rate: number): string {
  return `${Math.round(rate * 100) / 100}x`;
}

/** An atom over one field of the settings; a write stores a new record with the other fields kept. */
function settingsField<K extends keyof TtsSettings, R>(field: K, read: (value: TtsSettings[K]) => R, write: (value: R) => TtsSettings[K]) {
  return atom(
    (get) => read(get(ttsSettingsAtom)[field]),
    (get, set, value: R) => set(ttsSettingsAtom, { ...get(ttsSettingsAtom), [field]: write(value) }),
  );
}

export const ttsEngineAtom = settingsField(
  "engine",
  (engine) => engine,
  (engine: TtsEngine | undefined) => engine,
);
export const ttsHighlightEnabledAtom = settingsField(
  "highlightEnabled",
  (on) => on ?? true,
  (on: boolean) => on,
);
export const ttsVolumeAtom = settingsField(
  "volume",
  (volume) => volume ?? 1,
  (volume: number) => volume,
);
export const ttsPlaybackRateAtom = settingsField("readAloudSpeed", resolveTtsPlaybackRate, resolveTtsPlaybackRate);

export const ttsModelIdAtom = atom(
  (get) => getCurrentModelId(get(ttsSettingsAtom)),
  (get, set, model: TtsModelId) => {
    const settings = get(ttsSettingsAtom);
    const old = getCurrentModelId(settings);
    const speakerId = getSpeakerForModel(settings, model);
    set(ttsSettingsAtom, {
      ...settings,
      modelId: model,
      speakerId,
      lastSpeakerIdByModel: { ...settings.lastSpeakerIdByModel, [old]: settings.speakerId, [model]: speakerId },
    });
  },
);

export const ttsSpeakerIdAtom = atom(
  (get) => {
    const settings = get(ttsSettingsAtom);
    return getSpeakerForModel(settings, getCurrentModelId(settings));
  },
  (get, set, id: number) => {
    const settings = get(ttsSettingsAtom);
    const model = getCurrentModelId(settings);
    const speakerId = clampSpeakerIdForModel(model, id);
    set(ttsSettingsAtom, { ...settings, modelId: model, speakerId, lastSpeakerIdByModel: { ...settings.lastSpeakerIdByModel, [model]: speakerId } });
  },
);
