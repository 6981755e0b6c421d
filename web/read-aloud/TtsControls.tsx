// The read-aloud controls: speed (limited to what this machine keeps up
// with), volume and voice, in the panel under the reader's toolbar.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useState, type RefObject } from "react";
import { FiPlay } from "react-icons/fi";
import { readerVisibleAtom } from "../reader/atoms";
import { selectedTabAtom, settingsPageAtom, settingsSpotlightTargetAtom } from "../settings/userSettings";
import { Button } from "../shell/components/Button";
import { useIsMobilePlatform } from "../shell/device";
import { TopNavDropdownPanel } from "../shell/TopNavDropdownPanel";
import { useCloseOnPageClick } from "../shell/TopNavigation";
import { ttsRenderSpeedAtom } from "./atoms";
import { TTS_MODEL_OPTIONS } from "./models";
import {
  findFasterTtsModel,
  formatTtsPlaybackRate,
  getVoiceBySpeakerId,
  maxSustainableTtsPlaybackRate,
  MAX_TTS_PLAYBACK_RATE,
  resolveTtsEngine,
  TTS_PLAYBACK_RATES,
  ttsModelIdAtom,
  ttsPlaybackRateAtom,
  ttsSettingsAtom,
  ttsSpeakerIdAtom,
  ttsVolumeAtom,
} from "./settings";
import { TtsVoicePickerModal } from "./TtsVoicePickerModal";
import { useTtsVoicePreview } from "./voicePreview";

export function PlaybackRatePicker({ value, maxRate, onChange }: { value: number; maxRate: number; onChange: (rate: number) => void }) {
  return (
    <div role="radiogroup" aria-label="Reading speed" className="grid grid-cols-5 gap-1 rounded-xl border border-[var(--border)] p-1">
      {TTS_PLAYBACK_RATES.map((rate) => {
        const checked = rate === value;
        return (
          <button
            key={rate}
            type="button"
            role="radio"
            aria-checked={checked}
            disabled={rate > maxRate && !checked}
            className={`rounded-lg py-1.5 text-sm tabular-nums disabled:opacity-35 ${checked ? "bg-[var(--primary)] font-semibold text-[var(--on-primary)]" : ""}`}
            onClick={() => onChange(rate)}
          >
            {formatTtsPlaybackRate(rate)}
          </button>
        );
      })}
    </div>
  );
}

export function VolumeSlider({ value, onChange }: { value: number; onChange: (volume: number) => void }) {
  return (
    <input
      type="range"
      min={0}
      max={100}
      step={1}
      aria-label="Volume"
      value={Math.round(value * 100)}
      className="w-full accent-[var(--primary)]"
      onChange={(event) => onChange(Number(event.target.value) / 100)}
    />
  );
}

/** The speed note: how fast this machine can read the current voice, and which model reads faster. */
export function speedNote(maxRate: number): string {
  return maxRate > 1
    ? `This device can read this voice at up to ${formatTtsPlaybackRate(maxRate)}.`
    : "This device can't read this voice faster than 1x.";
}

export function TtsControlsContent({ onClose }: { onClose: () => void }) {
  const settings = useAtomValue(ttsSettingsAtom);
  const engine = resolveTtsEngine(settings, useIsMobilePlatform());
  const model = useAtomValue(ttsModelIdAtom);
  const speakerId = useAtomValue(ttsSpeakerIdAtom);
  const renderSpeeds = useAtomValue(ttsRenderSpeedAtom);
  const [rate, setRate] = useAtom(ttsPlaybackRateAtom);
  const [volume, setVolume] = useAtom(ttsVolumeAtom);
  const preview = useTtsVoicePreview();
  const [pickerOpen, setPickerOpen] = useState(false);
  const setSelectedTab = useSetAtom(selectedTabAtom);
  const setReaderVisible = useSetAtom(readerVisibleAtom);
  const setSettingsPage = useSetAtom(settingsPageAtom);
  const setSpotlight = useSetAtom(settingsSpotlightTargetAtom);

  const maxRate = engine === "downloaded" ? maxSustainableTtsPlaybackRate(renderSpeeds[model]) : MAX_TTS_PLAYBACK_RATE;
  const limited = maxRate < MAX_TTS_PLAYBACK_RATE;
  const faster = limited ? findFasterTtsModel(model, TTS_MODEL_OPTIONS.map((option) => option.id), renderSpeeds) : null;
  const fasterName = faster ? TTS_MODEL_OPTIONS.find((option) => option.id === faster.id)?.name : null;
  const voiceLabel = engine === "native" ? "System voice" : (getVoiceBySpeakerId(model, speakerId)?.label ?? "Default voice");

  const goToVoiceSettings = () => {
    onClose();
    setSelectedTab("settings");
    setReaderVisible(false);
    setSettingsPage("main");
    setSpotlight("tts-voice-model");
  };

  return (
    <div className="tts-controls flex flex-col gap-5 text-sm">
      <section>
        <h3 className="mb-2 font-semibold">Speed</h3>
        <PlaybackRatePicker value={rate} maxRate={maxRate} onChange={setRate} />
        {limited && <p className="tts-speed-note mt-2 text-[var(--muted)]">{speedNote(maxRate)}</p>}
        {faster && fasterName && (
          <div className="mt-2 flex items-center justify-between gap-2">
            <p className="text-[var(--muted)]">
              {faster.measured
                ? `${fasterName} voices read up to ${formatTtsPlaybackRate(faster.maxRate)} here.`
                : `${fasterName} voices may read faster here.`}
            </p>
            <Button size="sm" onClick={goToVoiceSettings}>
              Change voice model
            </Button>
          </div>
        )}
      </section>
      <section>
        <div className="mb-2 flex justify-between">
          <h3 className="font-semibold">Volume</h3>
          <span className="tabular-nums text-[var(--muted)]">{Math.round(volume * 100)}%</span>
        </div>
        <VolumeSlider value={volume} onChange={setVolume} />
      </section>
      <section className="flex items-center justify-between gap-2">
        <div className="flex flex-col">
          <h3 className="font-semibold">Voice</h3>
          <span className="text-[var(--muted)]">{voiceLabel}</span>
        </div>
        {engine === "native" ? (
          <Button size="sm" aria-label="Change system voice in settings" onClick={goToVoiceSettings}>
            Settings
          </Button>
        ) : (
          <Button size="sm" aria-label={`Change voice. Current voice: ${voiceLabel}`} onClick={() => setPickerOpen(true)}>
            Change
          </Button>
        )}
      </section>
      <TtsVoicePickerModal isOpen={pickerOpen} onClose={() => setPickerOpen(false)} preview={preview} />
    </div>
  );
}

export function TtsControlsPanel({ open, onClose, anchorRef }: { open: boolean; onClose: () => void; anchorRef?: RefObject<HTMLElement | null> }) {
  const close = useCallback(() => onClose(), [onClose]);
  useCloseOnPageClick(open, close);
  return (
    <TopNavDropdownPanel
      open={open}
      onClose={onClose}
      title="Read Aloud"
      ariaLabel="TTS controls"
      icon={<FiPlay size={16} aria-hidden="true" />}
      anchorRef={anchorRef}
      panelClassName="!w-[340px]"
    >
      <TtsControlsContent onClose={onClose} />
    </TopNavDropdownPanel>
  );
}
