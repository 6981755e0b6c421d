// Voice samples: one short sentence rendered by the back end and played from
// a WAV data address; and adopting a model that is already installed when
// none has been chosen yet.
import { useSetAtom, useStore } from "jotai";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../shell/commands";
import { useToast } from "../shell/toasts";
import type { TtsModelId } from "./models";
import {
  getTtsModelsToKeep,
  isMobileTtsPlatform,
  savedTtsSettingsHaveModel,
  TTS_PREVIEW_TEXT,
  TTS_SETTINGS_STORAGE_KEY,
  ttsModelIdAtom,
  ttsSettingsAtom,
} from "./settings";

export const PREVIEW_MODEL_MISSING_TOAST = "Download the selected voice model before previewing voices";
export const PREVIEW_FAILED_TOAST = "Failed to preview voice";

export interface TtsVoicePreview {
  loadingSpeakerId: number | null;
  playingSpeakerId: number | null;
  previewVoice: (voice: { modelId: TtsModelId | string; speakerId: number; text?: string }) => Promise<void>;
  stopPreview: () => void;
}

export function useTtsVoicePreview(): TtsVoicePreview {
  const [loadingSpeakerId, setLoadingSpeakerId] = useState<number | null>(null);
  const [playingSpeakerId, setPlayingSpeakerId] = useState<number | null>(null);
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const playingRef = useRef<number | null>(null);
  // Counts requests, so a reply that arrives after a newer press or a stop is dropped.
  const requestRef = useRef(0);
  const { addToast } = useToast();

  const stopPreview = useCallback(() => {
    requestRef.current += 1;
    const audio = audioRef.current;
    audioRef.current = null;
    if (audio) {
      audio.pause();
      audio.currentTime = 0;
    }
    playingRef.current = null;
    setLoadingSpeakerId(null);
    setPlayingSpeakerId(null);
  }, []);

  useEffect(() => stopPreview, [stopPreview]);

  const previewVoice = useCallback(
    async ({ modelId, speakerId, text = TTS_PREVIEW_TEXT }: { modelId: string; speakerId: number; text?: string }) => {
      if (playingRef.current === speakerId) return stopPreview();
      stopPreview();
      const request = requestRef.current;
      setLoadingSpeakerId(speakerId);
      try {
        const wav = await invoke<string>("render_tts_preview", { text, sid: speakerId, modelId });
        if (request !== requestRef.current) return;
        const audio = new Audio(`data:audio/wav;base64,${wav}`);
        audioRef.current = audio;
        audio.onended = () => {
          if (audioRef.current !== audio) return;
          audioRef.current = null;
          playingRef.current = null;
          setLoadingSpeakerId(null);
          setPlayingSpeakerId(null);
        };
        await audio.play();
        if (audioRef.current !== audio) return;
        playingRef.current = speakerId;
        setPlayingSpeakerId(speakerId);
      } catch (error) {
        console.error("Failed to preview TTS voice:", error);
        const missing = typeof error === "string" && error.includes("Models not downloaded");
        addToast(missing ? PREVIEW_MODEL_MISSING_TOAST : PREVIEW_FAILED_TOAST, "error");
      } finally {
        setLoadingSpeakerId((current) => (current === speakerId ? null : current));
      }
    },
    [stopPreview, addToast],
  );

  return { loadingSpeakerId, playingSpeakerId, previewVoice, stopPreview };
}

function storedSettingsText(): string | null {
  try {
    return window.localStorage.getItem(TTS_SETTINGS_STORAGE_KEY);
  } catch {
    return null;
  }
}

/** When no model was ever saved, saves the first wanted model that is already installed. */
export function useKeepDownloadedTtsModel(): void {
  const store = useStore();
  const setModelId = useSetAtom(ttsModelIdAtom);
  useEffect(() => {
    if (savedTtsSettingsHaveModel(storedSettingsText())) return;
    let abandoned = false;
    // Keeps the stored settings loaded while the check runs.
    const unsubscribe = store.sub(ttsSettingsAtom, () => {});
    void (async () => {
      for (const id of getTtsModelsToKeep(isMobileTtsPlatform())) {
        const installed = await invoke<boolean>("check_tts_models", { modelId: id }).catch(() => false);
        if (abandoned || savedTtsSettingsHaveModel(storedSettingsText())) return;
        if (installed === true) {
          setModelId(id);
          return;
        }
      }
    })();
    return () => {
      abandoned = true;
      unsubscribe();
    };
  }, [store, setModelId]);
}
