// An anchored panel under the reader's toolbar (typography, read-aloud controls).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { FiX } from "react-icons/fi";
import { useBackButtonClose } from "./overlays";

export interface TopNavDropdownPanelProps {
  open: boolean;
  onClose: () => void;
  title: string;
  ariaLabel: string;
  icon?: ReactNode;
  anchorRef?: RefObject<HTMLElement | null>;
  positionClassName?: string;
  panelClassName?: string;
  contentClassName?: string;
  children: ReactNode;
}

export function TopNavDropdownPanel({
  open,
  onClose,
  title,
  ariaLabel,
  icon,
  anchorRef,
  positionClassName = "top-12 right-4",
  panelClassName = "",
  contentClassName = "",
  children,
}: TopNavDropdownPanelProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const [anchored, setAnchored] = useState<{ top: number; right: number } | null>(null);
  useBackButtonClose(open, onClose);

  useLayoutEffect(() => {
    const anchor = anchorRef?.current;
    if (!open || !anchor) return setAnchored(null);
    const rect = anchor.getBoundingClientRect();
    setAnchored({ top: rect.bottom + 8, right: window.innerWidth - rect.right });
  }, [open, anchorRef]);

  // Escape closes; the focus goes back where it was.
  useEffect(() => {
    if (!open) return;
    const before = document.activeElement as HTMLElement | null;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      (document.activeElement as HTMLElement | null)?.blur?.();
      before?.focus?.();
    };
  }, [open, onClose]);

  if (!open) return null;
  return (
    <>
      <div className="fixed inset-0 z-40" onClick={onClose} aria-hidden="true" />
      <div
        ref={panelRef}
        role="dialog"
        aria-label={ariaLabel}
        className={`topnav-dropdown fixed z-50 w-[380px] max-w-[calc(100vw-1rem)] rounded-2xl border border-[var(--border)] bg-[var(--surface)] shadow-2xl page-enter ${
          anchored ? "" : positionClassName
        } ${panelClassName}`}
        style={anchored ? { top: anchored.top, right: anchored.right } : undefined}
        onClick={(event) => event.stopPropagation()}
      >
        <div className="flex items-center gap-2 border-b border-[var(--border)] px-4 py-3">
          {icon}
          <h2 className="flex-1 text-sm font-semibold">{title}</h2>
          <button type="button" className="icon-button touch-target" aria-label={`Close ${title}`} title={`Close ${title}`} onClick={onClose}>
            <FiX size={16} aria-hidden="true" />
          </button>
        </div>
        <div className={`scrollbar-thin max-h-[70vh] overflow-y-auto p-4 ${contentClassName}`}>{children}</div>
      </div>
    </>
  );
}
