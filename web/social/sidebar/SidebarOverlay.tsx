// The sheet that narrow windows slide in from one edge for a side bar or the
// contents: a dimmed, blurred backdrop that closes it, and the sheet itself,
// which keeps its own clicks.
import type { ReactNode } from "react";

export interface SidebarOverlayProps {
  onClose: () => void;
  side: "left" | "right";
  children: ReactNode;
}

export function SidebarOverlay({ onClose, side, children }: SidebarOverlayProps) {
  const edge = side === "left" ? "left-0 border-r" : "right-0 border-l";
  return (
    <div className="sidebar-overlay mobile-sheet-backdrop z-40 bg-black/40 backdrop-blur-sm" onClick={onClose}>
      <div
        className={`sidebar-overlay__sheet absolute top-0 bottom-0 flex w-[80%] max-w-[20rem] flex-col border-[var(--border)] bg-[var(--bg)] ${edge}`}
        onClick={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}
