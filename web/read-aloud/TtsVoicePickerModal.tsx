// The voice picker opened from the read-aloud controls: the voices of the
// current model, with samples once the model is on the machine.
import { useAtom, useAtomValue } from "jotai";
import { useCallback, useEffect, useId, useState } from "react";
import { Button } from "../shell/components/Button";
import { invoke } from "../shell/commands";
import { isTtsModelDownloadActiveAtom } from "./atoms";
import { TTS_MODEL_OPTIONS } from "./models";
import { getVoicesForModel, ttsModelIdAtom, ttsSpeakerIdAtom } from "./settings";
import type { TtsVoicePreview } from "./voicePreview";

export interface TtsVoicePickerModalProps {
  isOpen: boolean;
  onClose: () => void;
  preview: TtsVoicePreview;
}

export function TtsVoicePickerModal({ isOpen, onClose, preview }: TtsVoicePickerModalProps) {
  const titleId = useId();
  const modelId = useAtomValue(ttsModelIdAtom);
  const [speakerId, setSpeakerId] = useAtom(ttsSpeakerIdAtom);
  const downloadActive = useAtomValue(isTtsModelDownloadActiveAtom);
  const [answer, setAnswer] = useState<{ modelId: string; downloaded: boolean } | null>(null);
  const { stopPreview } = preview;

  useEffect(() => {
    if (!isOpen || downloadActive) return;
    let live = true;
    invoke<boolean>("check_tts_models", { modelId }).then(
      (downloaded) => live && setAnswer({ modelId, downloaded: downloaded === true }),
      (error: unknown) => {
        console.error("Failed to check TTS models:", error);
        if (live) setAnswer({ modelId, downloaded: true });
      },
    );
    return () => {
      live = false;
    };
  }, [isOpen, downloadActive, modelId]);

  const close = useCallback(() => {
    stopPreview();
    onClose();
  }, [stopPreview, onClose]);

  useEffect(() => {
    if (!isOpen) return;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && close();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isOpen, close]);

  if (!isOpen) return null;
  const name = TTS_MODEL_OPTIONS.find((option) => option.id === modelId)?.name ?? "Voices";
  const known = answer?.modelId === modelId ? answer.downloaded : null;
  const offersPreview = known === true && !downloadActive;
  const hint = downloadActive
    ? `Previews work once ${name} finishes downloading.`
    : known === false
      ? `Download ${name} to preview these voices.`
      : null;

  return (
    <div className="fixed inset-0 z-[90] flex items-center justify-center bg-black/50 p-4" onClick={(event) => event.target === event.currentTarget && close()}>
      <div role="dialog" aria-modal="true" aria-labelledby={titleId} className="w-full max-w-sm rounded-2xl border border-[var(--border)] bg-[var(--card)] p-5 text-[var(--text)] shadow-2xl">
        <div className="flex items-start justify-between gap-3">
          <div>
            <h2 id={titleId} className="text-lg font-semibold">
              Choose voice
            </h2>
            <p className="text-sm text-[var(--muted)]">{name}</p>
          </div>
          <Button variant="ghost" size="sm" onClick={close}>
            Close
          </Button>
        </div>
        {hint && <p className="mt-3 text-sm text-[var(--muted)]">{hint}</p>}
        <ul className="mt-4 flex flex-col gap-2">
          {getVoicesForModel(modelId).map((voice) => {
            const selected = voice.speakerId === speakerId;
            const loading = preview.loadingSpeakerId === voice.speakerId;
            const playing = preview.playingSpeakerId === voice.speakerId;
            return (
              <li key={voice.key} className="flex items-center gap-2">
                <button
                  type="button"
                  role="radio"
                  aria-checked={selected}
                  className={`flex flex-1 items-center gap-3 rounded-xl border px-3 py-2 text-left ${selected ? "border-[var(--primary)]" : "border-[var(--border)]"}`}
                  onClick={() => {
                    setSpeakerId(voice.speakerId);
                    close();
                  }}
                >
                  <span
                    aria-hidden="true"
                    className={`h-4 w-4 shrink-0 rounded-full border-2 ${selected ? "border-[var(--primary)] bg-[var(--primary)]" : "border-[var(--muted)]"}`}
                  />
                  <span className="flex flex-col">
                    <span className="font-medium">{voice.label}</span>
                    <span className="text-xs text-[var(--muted)]">{voice.description}</span>
                  </span>
                </button>
                {offersPreview && (
                  <Button size="sm" onClick={() => void preview.previewVoice({ modelId, speakerId: voice.speakerId })}>
                    {loading ? "Loading…" : playing ? "Stop" : "Preview"}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      </div>
    </div>
  );
}
