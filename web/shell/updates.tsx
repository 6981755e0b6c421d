// The update flow in the interface: the bootstrap that starts the checks,
// the state hook the about tray uses, and the banner shown while an update
// downloads and once it is ready. None of it runs on phones.
import { useCallback, useEffect, useSyncExternalStore } from "react";
import { LoadingSpinner } from "./components/LoadingSpinner";
import { isMobilePlatform } from "./device";
import { useToast } from "./toasts";
import { updaterService, type UpdateState } from "./updater";

/** Starts the periodic update checks when mounted (not on phones); renders nothing. */
export function UpdaterBootstrap() {
  const { addToast } = useToast();
  useEffect(() => {
    if (!isMobilePlatform()) updaterService.initialize(addToast);
  }, [addToast]);
  return null;
}

/** `checkForUpdates` answers whether the check itself succeeded (never on phones, where nothing is checked). */
export function useUpdaterState(): UpdateState & { checkForUpdates: () => Promise<boolean> } {
  const state = useSyncExternalStore(updaterService.subscribe, updaterService.getSnapshot);
  const { addToast } = useToast();
  const checkForUpdates = useCallback(
    () => (isMobilePlatform() ? Promise.resolve(false) : updaterService.checkForUpdates(addToast)),
    [addToast],
  );
  return { ...state, checkForUpdates };
}

export function UpdateStatusBanner() {
  const { downloading, downloaded, progress = 0, version } = useUpdaterState();
  if (isMobilePlatform() || (!downloading && !downloaded)) return null;
  if (downloading) {
    return (
      <div className="update-banner" role="status">
        <div className="update-banner__row">
          <LoadingSpinner size={14} className="update-banner__spinner" />
          <span className="update-banner__title">Downloading update</span>
          {progress > 0 && <span className="update-banner__percent">{progress}%</span>}
        </div>
        <div className="update-banner__track">
          <div className="update-banner__fill" style={{ width: `${progress}%` }} />
        </div>
      </div>
    );
  }
  return (
    <div className="update-banner" role="status">
      <div className="update-banner__row">
        <span className="update-banner__dot" aria-hidden="true" />
        <span className="update-banner__title">Update ready</span>
        {version && <span className="update-banner__chip">v{version}</span>}
      </div>
      <p className="update-banner__hint">Restart to install the latest version.</p>
    </div>
  );
}
