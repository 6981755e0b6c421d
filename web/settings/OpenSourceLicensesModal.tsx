// The open-source licence notices of everything the app is built from.
import { useEffect, useId, useState } from "react";
import { useBackButtonClose } from "../shell/overlays";

export interface OpenSourceLicensesModalProps {
  isOpen: boolean;
  onClose: () => void;
}

export function OpenSourceLicensesModal({ isOpen, onClose }: OpenSourceLicensesModalProps) {
  const titleId = useId();
  const [notices, setNotices] = useState<string | null>(null);
  useEffect(() => {
    if (!isOpen || notices !== null) return;
    // The notices are large; they load with the dialog, not with the app.
    import("virtual:third-party-notices").then(
      (module) => setNotices(module.default),
      (error: unknown) => console.error("Failed to load the licence notices:", error),
    );
  }, [isOpen, notices]);
  useBackButtonClose(isOpen, onClose);
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isOpen, onClose]);

  if (!isOpen) return null;
  return (
    <div className="licenses-backdrop" onPointerDown={(event) => event.target === event.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-labelledby={titleId} className="licenses-dialog">
        <header className="licenses-header">
          <h2 id={titleId}>Open-source licenses</h2>
          <button type="button" className="settings-tray-close" onClick={onClose}>
            Close
          </button>
        </header>
        <pre className="licenses-text">{notices ?? ""}</pre>
      </div>
    </div>
  );
}
