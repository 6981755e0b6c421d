// The about tray: the product, its version, the update check and the
// open-source licences.
import { useEffect, useState } from "react";
import { productName } from "virtual:ovrel-settings";
import { getVersion } from "../platform/system";
import { isMobilePlatform } from "../shell/device";
import { useToast } from "../shell/toasts";
import { useUpdaterState } from "../shell/updates";
import { OpenSourceLicensesModal } from "./OpenSourceLicensesModal";
import { SettingsTray } from "./SettingsTray";

export interface AboutTrayProps {
  open: boolean;
  onClose: () => void;
}

export function AboutTray({ open, onClose }: AboutTrayProps) {
  const [version, setVersion] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [licensesOpen, setLicensesOpen] = useState(false);
  const { addToast } = useToast();
  const { checkForUpdates } = useUpdaterState();

  useEffect(() => {
    let live = true;
    getVersion().then(
      (value) => live && setVersion(value),
      (error: unknown) => console.error("Failed to get app version:", error),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!open) setLicensesOpen(false);
  }, [open]);

  const check = async () => {
    setChecking(true);
    try {
      // A failed check is the updater's to report; this toast says only that one answered.
      if (await checkForUpdates()) addToast("Update check finished", "info");
    } finally {
      setChecking(false);
    }
  };

  return (
    <>
      <SettingsTray open={open && !licensesOpen} onClose={onClose} title="About">
        <div className="settings-about">
          <img src="/ovrel-logo.png" alt="" width={56} height={56} className="settings-about-logo" />
          <div>
            <p className="settings-about-name">{productName}</p>
            {version !== null && <p className="settings-about-version">Version {version}</p>}
          </div>
        </div>
        <div className="settings-about-rows">
          {!isMobilePlatform() && (
            <button type="button" className="settings-about-row" disabled={checking} onClick={() => void check()}>
              {checking ? "Checking for updates…" : "Check for updates"}
            </button>
          )}
          <button type="button" className="settings-about-row" onClick={() => setLicensesOpen(true)}>
            Open-source licenses
          </button>
        </div>
      </SettingsTray>
      <OpenSourceLicensesModal isOpen={open && licensesOpen} onClose={() => setLicensesOpen(false)} />
    </>
  );
}
