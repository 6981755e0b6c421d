// The storage tray: which read-aloud voices are downloaded, and deleting them.
import { useSetAtom } from "jotai";
import { Fragment, useEffect, useState } from "react";
import { confirm } from "../platform/dialog";
import { TTS_MODEL_OPTIONS } from "../read-aloud/models";
import { invoke } from "../shell/commands";
import { ttsDownloadProgressAtom } from "../read-aloud/atoms";
import { useToast } from "../shell/toasts";
import { SettingsTray } from "./SettingsTray";

export interface StorageTrayProps {
  open: boolean;
  onClose: () => void;
}

/** The ids of the downloaded models, in the model list's order; a failed check counts as not downloaded. */
export async function checkDownloadedModels(): Promise<string[]> {
  const answers = await Promise.all(
    TTS_MODEL_OPTIONS.map((option) => invoke<boolean>("check_tts_models", { modelId: option.id }).catch(() => false)),
  );
  return TTS_MODEL_OPTIONS.filter((_, index) => answers[index] === true).map((option) => option.id);
}

export function StorageTray({ open, onClose }: StorageTrayProps) {
  const [downloaded, setDownloaded] = useState<string[] | null>(null);
  const [deleting, setDeleting] = useState(false);
  const setDownloadProgress = useSetAtom(ttsDownloadProgressAtom);
  const { addToast } = useToast();

  useEffect(() => {
    if (!open) return;
    let live = true;
    setDownloaded(null);
    void checkDownloadedModels().then((ids) => live && setDownloaded(ids));
    return () => {
      live = false;
    };
  }, [open]);

  const deleteAll = async () => {
    const confirmed = await confirm("Delete every downloaded voice? Read aloud will download one again the next time you use it.", {
      kind: "warning",
      okLabel: "Delete",
      cancelLabel: "Cancel",
    }).catch(() => false);
    if (!confirmed) return;
    setDeleting(true);
    try {
      await invoke("cleanup_all_tts_models");
      setDownloadProgress(null);
      setDownloaded([]);
      addToast("Downloaded voices deleted", "success");
    } catch (error) {
      console.error("Failed to clear TTS models:", error);
      addToast("Couldn't delete the voices", "error");
    } finally {
      setDeleting(false);
    }
  };

  const names = (downloaded ?? []).map((id) => TTS_MODEL_OPTIONS.find((option) => option.id === id)?.name ?? id);
  return (
    <SettingsTray open={open} onClose={onClose} title="Storage">
      <p className="settings-tray-sentence" aria-live="polite">
        {downloaded === null ? (
          "Checking downloaded voices…"
        ) : names.length === 0 ? (
          <>
            No voices are downloaded on this <em>device</em>.
          </>
        ) : (
          <>
            <EmphasisedList names={names} /> {names.length === 1 ? "is" : "are"} downloaded on this device.
          </>
        )}
      </p>
      <button type="button" className="settings-danger-button" disabled={deleting || names.length === 0} onClick={() => void deleteAll()}>
        {deleting ? "Deleting…" : "Delete downloaded voices"}
      </button>
      <p className="settings-tray-note">You can download them again any time.</p>
    </SettingsTray>
  );
}

/** The names joined as in running text ("A, B and C"), each name emphasised. */
function EmphasisedList({ names }: { names: string[] }) {
  return (
    <>
      {names.map((name, index) => (
        <Fragment key={name}>
          {index === 0 ? "" : index === names.length - 1 ? " and " : ", "}
          <em>{name}</em>
        </Fragment>
      ))}
    </>
  );
}
