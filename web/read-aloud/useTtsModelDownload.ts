// A voice model's download state for the voice tray: whether the model is
// installed, starting, stopping and retrying a download. The running flag and
// the last event are shared, so a download outlives the screen that began it.
import { useAtom } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { trackEvent } from "../account/analytics";
import { invoke } from "../shell/commands";
import { isTtsModelDownloadActiveAtom, ttsDownloadProgressAtom, type TtsDownloadProgress } from "./atoms";
import { getModelDownloadUi, isCancellation, READY_PROGRESS, type TtsModelDownloadStatus } from "./downloadUi";
import type { TtsModelId } from "./models";

export const DOWNLOAD_FAILED = "Download failed";

/** The check state a download's last event leaves behind, or null for a download still running. */
function statusAfter(progress: TtsDownloadProgress | null): { status: TtsModelDownloadStatus; error: string | null } | null {
  switch (progress?.status) {
    case "ready":
      return { status: "ready", error: null };
    case "cancelled":
      return { status: "idle", error: null };
    case "error":
      return { status: "error", error: DOWNLOAD_FAILED };
    default:
      return null;
  }
}

/** Reports a download that failed for another reason than the user stopping it. */
export function reportDownloadFailure(error: unknown): void {
  trackEvent("read_aloud_setup_failed", { reason: "model_download" });
  console.error("TTS model download failed:", error);
}

export function useTtsModelDownload({ enabled, modelId }: { enabled: boolean; modelId: TtsModelId }) {
  const [status, setStatus] = useState<TtsModelDownloadStatus>("idle");
  const [error, setError] = useState<string | null>(null);
  const [isStopping, setStopping] = useState(false);
  const [isActive, setActive] = useAtom(isTtsModelDownloadActiveAtom);
  const [downloadProgress, setProgress] = useAtom(ttsDownloadProgressAtom);
  const progressRef = useRef(downloadProgress);
  progressRef.current = downloadProgress;
  const checkRef = useRef(0);
  const statusRef = useRef(status);
  statusRef.current = status;

  const start = useCallback(
    async (id: TtsModelId) => {
      setStatus("starting");
      setError(null);
      setActive(true);
      try {
        await invoke("download_tts_models", { modelId: id });
        setProgress(READY_PROGRESS);
        setStatus("ready");
        setActive(false);
      } catch (failure) {
        if (isCancellation(failure)) return;
        reportDownloadFailure(failure);
        setStatus("error");
        setError(String(failure));
        setActive(false);
      }
    },
    [setActive, setProgress],
  );

  // The model is checked whenever the tray is enabled, the model changes or a download ends.
  useEffect(() => {
    const check = ++checkRef.current;
    if (!enabled) {
      setStatus("idle");
      setError(null);
      return;
    }
    if (isActive) return;
    const failedBefore = statusRef.current === "error";
    setStatus("checking");
    invoke<boolean>("check_tts_models", { modelId }).then(
      (installed) => {
        if (check !== checkRef.current) return;
        // A model that is missing because its last download was stopped or failed says so.
        if (installed === true) {
          setStatus("ready");
          setError(null);
          return;
        }
        // A model missing because its last download was stopped or failed says so;
        // a failure's own message, when there was one, stays.
        const after = failedBefore ? { status: "error" as const, error: DOWNLOAD_FAILED } : statusAfter(progressRef.current);
        if (after && after.status !== "ready") {
          setStatus(after.status);
          setError((shown) => (after.status === "error" ? (shown ?? after.error) : null));
        } else {
          setStatus("missing");
          setError(null);
        }
      },
      (failure: unknown) => {
        if (check !== checkRef.current) return;
        console.error("Failed to check TTS models:", failure);
        setStatus("error");
        setError(String(failure));
        setActive(false);
      },
    );
  }, [enabled, isActive, modelId, setActive]);

  // Following the shared download events.
  const lastProgress = useRef(downloadProgress);
  useEffect(() => {
    if (lastProgress.current === downloadProgress) return;
    lastProgress.current = downloadProgress;
    if (!downloadProgress) return;
    const after = statusAfter(downloadProgress);
    if (after) {
      setStatus(after.status);
      // The command's own message, when its rejection came before this event, stays.
      setError((shown) => (after.status === "error" ? (shown ?? after.error) : after.error));
      setStopping(false);
    } else if (downloadProgress.status === "downloading" || downloadProgress.status === "extracting") {
      setStatus("idle");
      setError(null);
    }
  }, [downloadProgress]);

  const stopDownload = useCallback(async () => {
    setStopping(true);
    try {
      await invoke("cancel_tts_model_download");
    } catch (failure) {
      console.error("Failed to stop TTS model download:", failure);
      setStopping(false);
    }
  }, []);

  const retryDownload = useCallback(() => {
    setProgress(null);
    return start(modelId);
  }, [setProgress, start, modelId]);

  const downloadModel = useCallback(
    (id: TtsModelId) => {
      setProgress(null);
      setStatus("idle");
      setError(null);
      return start(id);
    },
    [setProgress, start],
  );

  const ui = useMemo(
    () => getModelDownloadUi({ status, progress: downloadProgress, error, isActive }),
    [status, downloadProgress, error, isActive],
  );
  return { downloadProgress, ui, isStopping, stopDownload, retryDownload, downloadModel };
}
