// A miniature reading screen beside the settings: the chosen (or hovered)
// theme, wallpaper, companion, highlighting and voice.
import { useAtomValue } from "jotai";
import { IoPause, IoPlay } from "react-icons/io5";
import { readerVisibleAtom } from "../reader/atoms";
import type { Wallpaper } from "../reader/typography";
import { useTtsVoicePreview } from "../read-aloud/voicePreview";
import { CompanionSprite } from "./CompanionSprite";
import type { CompanionType, ResolvedTheme } from "./userSettings";

export interface SettingsPreviewProps {
  theme: ResolvedTheme;
  wallpaper: Wallpaper | null;
  companion: CompanionType | null;
  highlighting: boolean;
  usesSystemVoice: boolean;
  device: "phone" | "computer";
  voiceName: string;
  modelId: string;
  modelName: string;
  speakerId: number;
  previewingLabel: string | null;
}

const PALETTES: Record<ResolvedTheme, Record<string, string>> = {
  light: { "--pv-bg": "#fffdf8", "--pv-text": "#1d1d1a", "--pv-muted": "#686861", "--pv-primary": "#4a6572" },
  dark: { "--pv-bg": "#171a17", "--pv-text": "#f3f0e8", "--pv-muted": "#aaa99f", "--pv-primary": "#8cad9f" },
};

export function SettingsPreview(props: SettingsPreviewProps) {
  const { theme, wallpaper, companion, highlighting, usesSystemVoice, device, voiceName, modelId, modelName, speakerId, previewingLabel } = props;
  const { loadingSpeakerId, playingSpeakerId, previewVoice } = useTtsVoicePreview();
  // Behind the open book the page cannot be seen: its companion rests there instead of drawing every frame.
  const readerVisible = useAtomValue(readerVisibleAtom);
  const loading = loadingSpeakerId === speakerId;
  const playing = playingSpeakerId === speakerId;

  return (
    <aside aria-label="Preview" className="settings-preview" data-settings-preview>
      <p className="settings-preview-label" aria-live="polite">
        {previewingLabel ? `Previewing ${previewingLabel}` : "Preview"}
      </p>
      <div className="settings-preview-window" style={wallpaper ? { backgroundImage: `url("${wallpaper.path}")` } : undefined}>
        {wallpaper && <div className="settings-preview-shade" />}
        <div className="settings-preview-page" data-theme={theme} style={PALETTES[theme]}>
          {companion && (
            <div className="settings-preview-companion">
              <CompanionSprite type={companion} playing={!readerVisible} size={88} />
            </div>
          )}
          <p className="settings-preview-caption">Chapter 3</p>
          <p>
            The rain had stopped by the time she reached the harbour.{" "}
            <span className={highlighting ? "settings-preview-highlight" : undefined}>
              The boats sat quiet on the grey water, waiting for someone to remember them.
            </span>
          </p>
          <p className="settings-preview-soft">She walked the length of the pier twice before she let herself look at the house on the hill.</p>
          <div className="settings-preview-player">
            {usesSystemVoice ? (
              <div>
                <strong>Your {device}'s voice</strong>
                <span>Set in your {device}'s settings</span>
              </div>
            ) : (
              <>
                <div>
                  <strong>{voiceName}</strong>
                  <span>{loading ? "Getting a sample ready" : playing ? "Playing a sample" : `${modelName}, works offline`}</span>
                </div>
                <button
                  type="button"
                  className="settings-preview-play"
                  aria-label={playing ? "Stop the sample" : `Play a sample of ${voiceName}`}
                  onClick={() => previewVoice({ modelId, speakerId })}
                >
                  {loading || playing ? <IoPause /> : <IoPlay />}
                </button>
              </>
            )}
          </div>
        </div>
      </div>
    </aside>
  );
}
