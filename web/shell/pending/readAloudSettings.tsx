// Stand-ins for read-aloud's settings, voice table, voice tray and voice
// preview, which the settings page shows. Names and signatures are read-aloud's
// own; it replaces this module and the imports that point here.
import { SettingsTray, TrayOption } from "../../settings/SettingsTray";
import { TTS_MODEL_OPTIONS, resolveTtsModelId } from "../../read-aloud/models";
import type { TtsEngine } from "../../read-aloud/settings";
import { isMobilePlatform } from "../device";

export { ttsSettingsAtom, ttsEngineAtom, ttsHighlightEnabledAtom, TTS_VOICES_BY_MODEL } from "../../read-aloud/settings";
export type { TtsEngine, TtsSettings } from "../../read-aloud/settings";

export function resolveTtsEngine(engine: TtsEngine | undefined): TtsEngine {
  return engine ?? (isMobilePlatform() ? "native" : "downloaded");
}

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
