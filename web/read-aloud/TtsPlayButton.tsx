// The read-aloud play button. With the app's own voices and the chosen model
// missing it opens the download dialog, and reading then starts once, when
// the model has arrived.
import { useAtomValue, useStore } from "jotai";
import { useEffect, useState, type MouseEvent, type RefObject } from "react";
import { FiChevronDown, FiPause, FiPlay } from "react-icons/fi";
import { visibleTextAtom } from "../reader/atoms";
import { Button, type ButtonVariant } from "../shell/components/Button";
import { LoadingSpinner } from "../shell/components/LoadingSpinner";
import { invoke } from "../shell/commands";
import { useIsMobilePlatform } from "../shell/device";
import {
  isTtsDownloadingAtom,
  isTtsModelDownloadActiveAtom,
  ttsDownloadProgressAtom,
  ttsPendingPlayAfterDownloadAtom,
} from "./atoms";
import { resolveTtsModelId } from "./models";
import { resolveTtsEngine, ttsSettingsAtom } from "./settings";
import { useTtsSession } from "./TtsSessionProvider";

let pendingPlayRunning = false;

/** Runs `task` unless another pending-play task is running: one claim for the whole interface. */
export async function runPendingPlay(task: () => Promise<void>): Promise<void> {
  if (pendingPlayRunning) return;
  pendingPlayRunning = true;
  try {
    await task();
  } finally {
    pendingPlayRunning = false;
  }
}

const isInstalled = (modelId: string) => invoke<boolean>("check_tts_models", { modelId }).then((answer) => answer === true);

export interface TtsPlayButtonProps {
  className?: string;
  label?: boolean;
  onOpenControls?: () => void;
  controlsButtonRef?: RefObject<HTMLButtonElement>;
  variant?: ButtonVariant;
}

export function TtsPlayButton({ className, label = false, onOpenControls, controlsButtonRef, variant = "secondary" }: TtsPlayButtonProps) {
  const store = useStore();
  const { status, playPause } = useTtsSession();
  const settings = useAtomValue(ttsSettingsAtom);
  const mobile = useIsMobilePlatform();
  const engine = resolveTtsEngine(settings, mobile);
  const model = resolveTtsModelId(settings.modelId);
  const pendingPlay = useAtomValue(ttsPendingPlayAfterDownloadAtom);
  const dialogOpen = useAtomValue(isTtsDownloadingAtom);
  const downloadActive = useAtomValue(isTtsModelDownloadActiveAtom);
  const visibleText = useAtomValue(visibleTextAtom);
  const [installed, setInstalled] = useState<boolean | null>(null);

  useEffect(() => {
    if (engine === "native") return setInstalled(true);
    let live = true;
    setInstalled(null);
    isInstalled(model).then(
      (answer) => live && setInstalled(answer),
      () => live && setInstalled(false),
    );
    return () => {
      live = false;
    };
  }, [engine, model]);

  // Once the dialog has closed and no download runs, a pending play starts reading if the model is there.
  useEffect(() => {
    if (!pendingPlay || dialogOpen || downloadActive || engine === "native") return;
    let superseded = false;
    void runPendingPlay(async () => {
      try {
        const ready = await isInstalled(model);
        if (superseded || !ready || !store.get(ttsPendingPlayAfterDownloadAtom)) {
          store.set(ttsPendingPlayAfterDownloadAtom, false);
          return;
        }
        setInstalled(true);
        store.set(ttsPendingPlayAfterDownloadAtom, false);
        await playPause();
      } catch {
        if (!superseded) store.set(ttsPendingPlayAfterDownloadAtom, false);
      }
    });
    return () => {
      superseded = true;
    };
  }, [pendingPlay, dialogOpen, downloadActive, engine, model, store, playPause]);

  // A download finished while the window was away: reading starts on return.
  useEffect(() => {
    if (!pendingPlay || engine === "native") return;
    const onReturn = () =>
      void runPendingPlay(async () => {
        try {
          if (!(await isInstalled(model)) || !store.get(ttsPendingPlayAfterDownloadAtom)) return;
          setInstalled(true);
          store.set(isTtsDownloadingAtom, false);
          store.set(ttsPendingPlayAfterDownloadAtom, false);
          await playPause();
        } catch {
          // The next return tries again.
        }
      });
    window.addEventListener("focus", onReturn);
    window.addEventListener("pageshow", onReturn);
    document.addEventListener("visibilitychange", onReturn);
    return () => {
      window.removeEventListener("focus", onReturn);
      window.removeEventListener("pageshow", onReturn);
      document.removeEventListener("visibilitychange", onReturn);
    };
  }, [pendingPlay, engine, model, store, playPause]);

  const press = (event: MouseEvent) => {
    // The second click of a double click is part of one press.
    if (event.detail > 1) return;
    // The settings as the player will read them: this render may predate a
    // change made just before the press, and `installed` answers only for the
    // engine and model it was rendered with.
    const now = store.get(ttsSettingsAtom);
    const engineNow = resolveTtsEngine(now, mobile);
    const ready = engineNow === engine && resolveTtsModelId(now.modelId) === model && installed === true;
    if (engineNow === "downloaded" && !ready) {
      store.set(ttsPendingPlayAfterDownloadAtom, true);
      if (store.get(isTtsModelDownloadActiveAtom)) return;
      store.set(ttsDownloadProgressAtom, null);
      store.set(isTtsDownloadingAtom, true);
      return;
    }
    void playPause();
  };

  const playing = status === "playing";
  const buffering = status === "buffering";
  const paused = status === "paused";
  const name = playing ? "Pause reading" : buffering ? "Buffering..." : paused ? "Resume reading" : "Read aloud";
  const tooltip =
    engine === "downloaded" && installed === false
      ? "TTS models not installed"
      : buffering
        ? "Buffering audio..."
        : playing
          ? "Pause reading"
          : paused
            ? "Resume reading"
            : "Start reading";
  const icon = playing ? <FiPause size={16} aria-hidden="true" /> : buffering ? <LoadingSpinner size={16} /> : <FiPlay size={16} aria-hidden="true" />;
  const disabled = !visibleText?.trim();
  const joined = onOpenControls ? "rounded-r-none" : "";

  return (
    <div className="inline-flex items-stretch">
      <Button
        variant={variant}
        size="sm"
        aria-label={name}
        title={tooltip}
        disabled={disabled}
        className={`tts-play-button ${joined} ${className ?? ""}`}
        onClick={press}
      >
        {icon}
        {label && <span>{playing ? "Pause" : paused ? "Resume" : "Read aloud"}</span>}
      </Button>
      {onOpenControls && (
        <Button
          ref={controlsButtonRef}
          variant={variant}
          size="sm"
          aria-label="TTS controls"
          title="TTS controls"
          className="rounded-l-none border-l border-l-[var(--border)] px-2"
          onClick={onOpenControls}
        >
          <FiChevronDown size={14} aria-hidden="true" />
        </Button>
      )}
    </div>
  );
}
