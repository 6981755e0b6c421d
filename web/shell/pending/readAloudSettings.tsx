// Stand-ins for read-aloud's settings, voice table, voice tray and voice
// preview, which the settings page shows. Names and signatures are read-aloud's
// own; it replaces this module and the imports that point here.
import { atom } from "jotai";
import { atomWithStorage } from "jotai/utils";
import { localStorageRecord } from "../../settings/userSettings";
import { SettingsTray, TrayOption } from "../../settings/SettingsTray";
import { TTS_MODEL_OPTIONS, resolveTtsModelId, type TtsModelId } from "../../read-aloud/models";
import { isMobilePlatform } from "../device";

export type TtsEngine = "native" | "downloaded";

export interface TtsSettings {
  engine?: TtsEngine;
  highlightEnabled?: boolean;
  modelId?: string;
  speakerId?: number;
}

export const ttsSettingsAtom = atomWithStorage<TtsSettings>(
  "ttsSettings",
  { highlightEnabled: true, modelId: "korvex_en_35m", speakerId: 0 },
  localStorageRecord<TtsSettings>("read-aloud settings"),
  { getOnInit: true },
);

export function resolveTtsEngine(engine: TtsEngine | undefined): TtsEngine {
  return engine ?? (isMobilePlatform() ? "native" : "downloaded");
}

export const ttsEngineAtom = atom(
  (get) => get(ttsSettingsAtom).engine,
  (get, set, engine: TtsEngine) => set(ttsSettingsAtom, { ...get(ttsSettingsAtom), engine }),
);

export const ttsHighlightEnabledAtom = atom(
  (get) => get(ttsSettingsAtom).highlightEnabled ?? true,
  (get, set, highlightEnabled: boolean) => set(ttsSettingsAtom, { ...get(ttsSettingsAtom), highlightEnabled }),
);

export const TTS_VOICES_BY_MODEL: Record<TtsModelId, { speakerId: number; label: string }[]> = {
  kitten_mini_en_v0_8: [
    { speakerId: 0, label: "Jasper" },
    { speakerId: 1, label: "Bella" },
    { speakerId: 2, label: "Bruno" },
    { speakerId: 5, label: "Rosie" },
    { speakerId: 7, label: "Kiki" },
  ],
  supertonic_3_int8: [
    { speakerId: 0, label: "Clara" },
    { speakerId: 2, label: "Maya" },
    { speakerId: 4, label: "Helen" },
    { speakerId: 5, label: "Leo" },
    { speakerId: 8, label: "Milo" },
  ],
  korvex_en_35m: [
    { speakerId: 0, label: "Nora" },
    { speakerId: 1, label: "Owen" },
  ],
};

export function useTtsVoicePreview() {
  return {
    loadingSpeakerId: null as number | null,
    playingSpeakerId: null as number | null,
    previewVoice: (_voice: { modelId: string; speakerId: number }) => {},
    stopPreview: () => {},
  };
}

export interface VoiceTrayProps {
  open: boolean;
  onClose: () => void;
  engine: TtsEngine;
  onEngineChange: (engine: TtsEngine) => void;
  device: "phone" | "computer";
}

/** Until read-aloud's own tray lands: the choice between the system voice and the downloaded voices. */
export function VoiceTray({ open, onClose, engine, onEngineChange, device }: VoiceTrayProps) {
  const modelNames = TTS_MODEL_OPTIONS.map((option) => option.name).join(", ");
  return (
    <SettingsTray open={open} onClose={onClose} title="Voice">
      <div className="settings-option-row">
        <TrayOption selected={engine === "downloaded"} onSelect={() => onEngineChange("downloaded")} label="Voices that work offline">
          <span className="settings-sample-text">{modelNames}</span>
        </TrayOption>
        <TrayOption selected={engine === "native"} onSelect={() => onEngineChange("native")} label={`My ${device}'s voice`}>
          <span className="settings-sample-text">Set in your {device}'s settings</span>
        </TrayOption>
      </div>
    </SettingsTray>
  );
}

export { resolveTtsModelId };
