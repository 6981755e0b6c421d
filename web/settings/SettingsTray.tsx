// The container every settings tray opens in, and the option cards inside it.
import { useAtomValue } from "jotai";
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useBackButtonClose } from "../shell/overlays";
import { resolvedThemeAtom } from "./userSettings";
import { settingsTrayAnchorAtom } from "./pageState";
import { DEFAULT_POPOVER_WIDTH, placeTray, sheetClosesAt, sheetDragOffset, type TrayPlacement } from "./trayPlacement";

export interface SettingsTrayProps {
  open: boolean;
  onClose: () => void;
  title: string;
  showTitle?: boolean;
  className?: string;
  popoverWidth?: number;
  children?: ReactNode;
}

function boxOf(element: Element) {
  const rect = element.getBoundingClientRect();
  return { left: rect.left, top: rect.top, bottom: rect.bottom };
}

function measurePlacement(anchor: HTMLElement | null, width: number): TrayPlacement {
  const paragraph = anchor?.closest("p") ?? null;
  const pane = document.querySelector("[data-settings-preview]");
  return placeTray({
    windowWidth: window.innerWidth,
    windowHeight: window.innerHeight,
    width,
    anchor: anchor?.isConnected ? boxOf(anchor) : null,
    paragraph: paragraph ? boxOf(paragraph) : null,
    previewLeft: pane ? pane.getBoundingClientRect().left : null,
  });
}

export function SettingsTray({ open, onClose, title, showTitle = false, className, popoverWidth = DEFAULT_POPOVER_WIDTH, children }: SettingsTrayProps) {
  const anchor = useAtomValue(settingsTrayAnchorAtom);
  const theme = useAtomValue(resolvedThemeAtom);
  const titleId = useId();
  const [placement, setPlacement] = useState<TrayPlacement>({ kind: "sheet" });
  const [dragOffset, setDragOffset] = useState(0);
  const press = useRef<{ pointerId: number; y: number } | null>(null);

  useBackButtonClose(open, onClose);

  useLayoutEffect(() => {
    if (!open) return;
    const place = () => setPlacement(measurePlacement(anchor, popoverWidth));
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [open, anchor, popoverWidth]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, onClose]);

  const endDrag = useCallback(
    (pointerId: number) => {
      if (press.current?.pointerId !== pointerId) return;
      press.current = null;
      setDragOffset((offset) => {
        if (sheetClosesAt(offset)) onClose();
        return 0;
      });
    },
    [onClose],
  );

  if (!open) return null;

  const header = showTitle ? (
    <header className="settings-tray-header">
      <h2 id={titleId}>{title}</h2>
      <button type="button" className="settings-tray-close" onClick={onClose}>
        Close
      </button>
    </header>
  ) : (
    <h2 id={titleId} className="sr-only">
      {title}
    </h2>
  );

  if (placement.kind === "popover") {
    return (
      <>
        <div className="settings-tray-scrim" onPointerDown={onClose} aria-hidden="true" />
        <div
          role="dialog"
          aria-labelledby={titleId}
          className={["settings-popover", className].filter(Boolean).join(" ")}
          style={{ left: placement.left, width: placement.width, top: placement.top, bottom: placement.bottom, maxHeight: placement.maxHeight }}
        >
          {header}
          <div className="settings-tray-body">{children}</div>
        </div>
      </>
    );
  }

  return (
    <div className="settings-sheet-backdrop" style={{ background: `rgb(0 0 0 / ${theme === "dark" ? 40 : 10}%)` }} onPointerDown={(event) => event.target === event.currentTarget && onClose()}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className={["settings-sheet", className].filter(Boolean).join(" ")}
        style={{ transform: `translateY(${dragOffset}px)`, transition: press.current ? "none" : undefined }}
      >
        <div
          className="settings-sheet-handle"
          data-testid="settings-sheet-handle"
          onPointerDown={(event) => {
            press.current = { pointerId: event.pointerId, y: event.clientY };
            event.currentTarget.setPointerCapture?.(event.pointerId);
          }}
          onPointerMove={(event) => {
            if (press.current?.pointerId === event.pointerId) setDragOffset(sheetDragOffset(press.current.y, event.clientY));
          }}
          onPointerUp={(event) => endDrag(event.pointerId)}
          onPointerCancel={(event) => endDrag(event.pointerId)}
        >
          <span />
        </div>
        {header}
        <div className="settings-tray-body">{children}</div>
      </div>
    </div>
  );
}

export function CheckIcon() {
  return (
    <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true" className="settings-check">
      <path d="M3.5 9.5l3.5 3.5 7.5-8" fill="none" stroke="var(--primary)" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export interface TrayOptionProps {
  selected: boolean;
  onSelect: () => void;
  label: string;
  children?: ReactNode;
  onPreview?: (previewing: boolean) => void;
  className?: string;
}

export function TrayOption({ selected, onSelect, label, children, onPreview, className }: TrayOptionProps) {
  return (
    <button
      type="button"
      role="menuitemradio"
      aria-checked={selected}
      className={["settings-option", selected ? "is-selected" : "", className].filter(Boolean).join(" ")}
      onClick={onSelect}
      onPointerEnter={() => onPreview?.(true)}
      onPointerLeave={() => onPreview?.(false)}
      onFocus={() => onPreview?.(true)}
      onBlur={() => onPreview?.(false)}
    >
      {children !== undefined && <span className="settings-option-sample">{children}</span>}
      <span className="settings-option-label">
        {label}
        {selected && <CheckIcon />}
      </span>
    </button>
  );
}
