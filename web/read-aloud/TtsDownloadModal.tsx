// The dialog that gets the chosen voice model onto the machine when reading
// aloud is asked for without it. It cannot be closed while a download runs.
import { useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect, useId, useState } from "react";
import { FiX } from "react-icons/fi";
import { Button } from "../shell/components/Button";
import { invoke } from "../shell/commands";
import { isOnlineAtom } from "../shell/connectivity";
import { useToast } from "../shell/toasts";
import {
  isTtsDownloadingAtom,
  isTtsModelDownloadActiveAtom,
  ttsDownloadProgressAtom,
  ttsPendingPlayAfterDownloadAtom,
} from "./atoms";
import { downloadFailureToast, formatMegabytes, formatPercent, isCancellation, READY_PROGRESS } from "./downloadUi";
import { Select } from "./glyphs";
import { resolveTtsModelId, TTS_MODEL_OPTIONS } from "./models";
import { ttsModelIdAtom } from "./settings";
import { reportDownloadFailure } from "./useTtsModelDownload";

export function TtsDownloadModal() {
  const open = useAtomValue(isTtsDownloadingAtom);
  if (!open) return null;
  return <DownloadDialog />;
}

function DownloadDialog() {
  const titleId = useId();
  const setOpen = useSetAtom(isTtsDownloadingAtom);
  const [isActive, setActive] = useAtom(isTtsModelDownloadActiveAtom);
  const [progress, setProgress] = useAtom(ttsDownloadProgressAtom);
  const setPendingPlay = useSetAtom(ttsPendingPlayAfterDownloadAtom);
  const [modelId, setModelId] = useAtom(ttsModelIdAtom);
  const [starting, setStarting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const store = useStore();
  const { addToast } = useToast();

  const finished = progress?.status === "ready" || progress?.status === "cancelled" || progress?.status === "error";
  useEffect(() => {
    if (finished) setStopping(false);
  }, [finished]);

  const canClose = !isActive && !starting;
  const close = () => {
    if (!canClose) return;
    setPendingPlay(false);
    setOpen(false);
    setProgress(null);
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && close();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const download = async () => {
    setStarting(true);
    setFailure(null);
    setActive(true);
    try {
      await invoke("download_tts_models", { modelId: resolveTtsModelId(modelId) });
      setProgress(READY_PROGRESS);
      setActive(false);
      setOpen(false);
    } catch (error) {
      if (!isCancellation(error)) {
        reportDownloadFailure(error);
        // The final "error" event closes the dialog, so the failure is told
        // where it stays seen; the online flag is read now, not at the start.
        addToast(downloadFailureToast(error, store.get(isOnlineAtom)), "error");
        // A download can fail before the back end reports anything (its folder
        // cannot be made): the dialog must not stay locked waiting for an event.
        setActive(false);
        setFailure(String(error));
      }
    } finally {
      setStarting(false);
    }
  };

  const stop = async () => {
    setStopping(true);
    try {
      await invoke("cancel_tts_model_download");
    } catch {
      setStopping(false);
    }
  };

  const mayStart = !isActive && (!progress || progress.status === "cancelled" || progress.status === "error");
  const running = progress?.status === "downloading" || progress?.status === "extracting";
  return (
    <div
      className="fixed inset-0 z-[90] flex items-center justify-center bg-black/50 p-4"
      onPointerDown={(event) => event.target === event.currentTarget && close()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="tts-download-dialog relative w-full max-w-md rounded-2xl border border-[var(--border)] bg-[var(--card)] p-6 text-[var(--text)] shadow-2xl"
      >
        <button
          type="button"
          aria-label="Close"
          title="Close"
          disabled={!canClose}
          className="icon-button absolute right-4 top-4 flex h-9 w-9 items-center justify-center rounded-full disabled:opacity-30"
          onClick={close}
        >
          <FiX size={18} aria-hidden="true" />
        </button>
        <h2 id={titleId} className="pr-10 text-lg font-semibold">
          Downloading TTS Models
        </h2>
        <p className="mt-2 text-sm text-[var(--muted)]">Please wait while we set up the text-to-speech engine. This only happens once.</p>
        <label className="mt-5 block text-xs font-medium uppercase tracking-wide text-[var(--muted)]">
          Model
          <div className="mt-1.5 normal-case tracking-normal">
            <Select
              value={modelId}
              disabled={!mayStart || starting}
              onChange={(event) => {
                setModelId(resolveTtsModelId(event.target.value));
                setProgress(null);
              }}
            >
              {TTS_MODEL_OPTIONS.map((option) => (
                <option key={option.id} value={option.id}>
                  {option.name}
                </option>
              ))}
            </Select>
          </div>
        </label>
        {progress && (
          <div className="tts-download-progress mt-5">
            <div className="flex justify-between gap-3 text-sm">
              <span className="truncate">{progress.file}</span>
              <span className="tabular-nums">{formatPercent(progress.percent)}</span>
            </div>
            <div className="mt-2 h-2 overflow-hidden rounded-full bg-[var(--border)]">
              <div className="h-full rounded-full bg-[var(--primary)] transition-[width]" style={{ width: `${progress.percent}%` }} />
            </div>
            <p className="tts-download-size mt-2 text-xs tabular-nums text-[var(--muted)]">
              {formatMegabytes(progress.downloaded)} / {formatMegabytes(progress.total)}
            </p>
          </div>
        )}
        {failure && (
          <p role="alert" className="tts-download-error mt-4 text-sm text-[var(--error)]">
            {failure}
          </p>
        )}
        <div className="mt-6 flex justify-end gap-2">
          {mayStart ? (
            <>
              <Button disabled={starting} onClick={close}>
                Cancel
              </Button>
              <Button variant="primary" disabled={starting} onClick={() => void download()}>
                {starting ? "Starting..." : failure ? "Retry" : "Download"}
              </Button>
            </>
          ) : (
            <Button disabled={!isActive || !running || stopping} onClick={() => void stop()}>
              {stopping ? "Stopping..." : "Stop"}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}
