// The settings page's "Voice" tray: the system voice or the app's own voice
// models; with the latter the model choice, its download, and the voices with
// their samples.
import { useAtom } from "jotai";
import { useEffect, useRef } from "react";
import { CheckIcon, SettingsTray } from "../settings/SettingsTray";
import { settingsSpotlightTargetAtom } from "../settings/userSettings";
import { Button } from "../shell/components/Button";
import { formatPercent } from "./downloadUi";
import { PauseGlyph, PlayGlyph } from "./glyphs";
import { TTS_MODEL_OPTIONS } from "./models";
import { getVoicesForModel, ttsModelIdAtom, ttsSpeakerIdAtom, type TtsEngine } from "./settings";
import { useTtsModelDownload } from "./useTtsModelDownload";
import { useTtsVoicePreview } from "./voicePreview";

export interface VoiceTrayProps {
  open: boolean;
  onClose: () => void;
  engine: TtsEngine;
  onEngineChange: (engine: TtsEngine) => void;
  device: "phone" | "computer";
}

const SPOTLIGHT_MS = 1600;

export function VoiceTray({ open, onClose, engine, onEngineChange, device }: VoiceTrayProps) {
  const [modelId, setModelId] = useAtom(ttsModelIdAtom);
  const [speakerId, setSpeakerId] = useAtom(ttsSpeakerIdAtom);
  const [spotlight] = useAtom(settingsSpotlightTargetAtom);
  const { downloadProgress, ui, isStopping, stopDownload, retryDownload, downloadModel } = useTtsModelDownload({
    enabled: open && engine === "downloaded",
    modelId,
  });
  const preview = useTtsVoicePreview();
  const { stopPreview } = preview;
  const modelSection = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) stopPreview();
  }, [open, stopPreview]);

  // Opened from the player's "Change voice model": the model section is brought into view and marked.
  useEffect(() => {
    if (!open || spotlight !== "tts-voice-model") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      const section = modelSection.current;
      if (!section) return;
      section.scrollIntoView({ block: "center" });
      section.classList.add("guided-focus--active");
      timer = setTimeout(() => section.classList.remove("guided-focus--active"), SPOTLIGHT_MS);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      modelSection.current?.classList.remove("guided-focus--active");
    };
  }, [open, spotlight]);

  const switchEngine = (next: TtsEngine) => {
    stopPreview();
    onEngineChange(next);
  };

  if (engine === "native") {
    return (
      <SettingsTray open={open} onClose={onClose} title="Voice">
        <p className="settings-tray-note">
          Your {device} reads aloud with its own voice. You can change that voice in your {device}'s settings.
        </p>
        <Button variant="primary" className="mt-3 w-full" onClick={() => switchEngine("downloaded")}>
          Use Ovrel voices
        </Button>
        <p className="settings-tray-note">Ovrel voices sound more natural and work offline.</p>
      </SettingsTray>
    );
  }

  const chooseModel = (id: typeof modelId) => {
    if (id === modelId) return;
    stopPreview();
    setModelId(id);
    void downloadModel(id);
  };

  return (
    <SettingsTray open={open} onClose={onClose} title="Voice" className="voice-tray">
      <div className="settings-option-list" role="list" aria-label="Voices">
        {getVoicesForModel(modelId).map((voice) => {
          const loading = preview.loadingSpeakerId === voice.speakerId;
          const playing = preview.playingSpeakerId === voice.speakerId;
          const selected = voice.speakerId === speakerId;
          const detail = loading ? "Getting a sample ready" : playing ? "Playing a sample" : voice.description.replace(" / ", ", ");
          return (
            <div key={voice.key} role="listitem" className="flex items-center gap-2">
              <button
                type="button"
                className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full border border-[var(--border)] bg-[var(--card)] text-[var(--text)] disabled:opacity-40"
                aria-label={playing ? `Stop ${voice.label}` : `Play a sample of ${voice.label}`}
                disabled={!ui.isReady}
                onClick={() => void preview.previewVoice({ modelId, speakerId: voice.speakerId })}
              >
                {loading || playing ? <PauseGlyph /> : <PlayGlyph />}
              </button>
              <button
                type="button"
                aria-pressed={selected}
                className={`settings-option min-w-0 flex-1 !flex-row items-center justify-between !py-2.5 text-left ${selected ? "is-selected" : ""}`}
                onClick={() => {
                  setSpeakerId(voice.speakerId);
                  if (ui.isReady && !playing) void preview.previewVoice({ modelId, speakerId: voice.speakerId });
                }}
              >
                <span className="flex min-w-0 flex-col">
                  <span className="font-semibold">{voice.label}</span>
                  <span className="settings-sample-text !text-[0.82rem]">{detail}</span>
                </span>
                {selected && <CheckIcon />}
              </button>
            </div>
          );
        })}
      </div>

      <div ref={modelSection} className="guided-focus mt-4 rounded-2xl p-1" data-voice-model-section>
        <div className="mb-2 flex items-baseline justify-between gap-2 px-1 text-sm">
          <span className="font-semibold">Voice model</span>
          <span className="voice-model-status text-[var(--muted)]" aria-live="polite">
            {ui.isReady ? "Ready, works offline" : ui.title}
          </span>
        </div>
        <div role="group" aria-label="Voice model" className="grid grid-cols-3 gap-1 rounded-xl border border-[var(--border)] p-1">
          {TTS_MODEL_OPTIONS.map((option) => {
            const current = option.id === modelId;
            return (
              <button
                key={option.id}
                type="button"
                aria-pressed={current}
                disabled={ui.isBusy && !current}
                className={`rounded-lg px-2 py-1.5 text-sm font-medium disabled:opacity-40 ${current ? "bg-[var(--primary)] text-[var(--on-primary)]" : "text-[var(--text)]"}`}
                onClick={() => chooseModel(option.id)}
              >
                {option.name}
              </button>
            );
          })}
        </div>
        {ui.showProgress && downloadProgress && (
          <div className="mt-3 flex items-center gap-3 px-1">
            <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-[var(--border)]">
              <div className="h-full rounded-full bg-[var(--primary)] transition-[width]" style={{ width: `${downloadProgress.percent}%` }} />
            </div>
            <span className="voice-download-percent w-10 text-right text-sm tabular-nums">{formatPercent(downloadProgress.percent)}</span>
          </div>
        )}
        {ui.description && <p className="voice-download-description mt-2 px-1 text-sm text-[var(--muted)]">{ui.description}</p>}
        {(ui.canStart || ui.canStop) && (
          <div className="mt-3 flex gap-2 px-1">
            {ui.canStart && (
              <Button variant="primary" size="sm" onClick={() => void retryDownload()}>
                {ui.startLabel}
              </Button>
            )}
            {ui.canStop && (
              <Button size="sm" disabled={isStopping} onClick={() => void stopDownload()}>
                {isStopping ? "Stopping…" : "Stop"}
              </Button>
            )}
          </div>
        )}
      </div>

      <button type="button" className="settings-link mt-4 block w-full text-center" onClick={() => switchEngine("native")}>
        Use my {device}'s voice instead
      </button>
    </SettingsTray>
  );
}
