// The reader's right side bar: one of four small apps above a tab bar. Wide
// windows give it a column whose left edge drags to resize it; narrow ones
// put it, full width, in a sheet.
import { useAtomValue } from "jotai";
import type { ReactNode } from "react";
import { IoChatbubblesOutline, IoLayersOutline, IoMegaphoneOutline, IoMicOutline } from "react-icons/io5";
import { useIsMobile } from "../../shell/device";
import { isSidebarResizingAtom, useResizableSidebar } from "../../shell/sidebarResize";
import { isInVoiceCallAtom, VoiceChatPanel } from "../voice";
import { SidebarApp } from "./atoms";
import { BookArtifactsList } from "./BookArtifactsList";
import { Chat } from "./Chat";
import { Feedback } from "./Feedback";

export interface RightSidebarProps {
  visible: boolean;
  currentApp: SidebarApp;
  onAppChange: (app: SidebarApp) => void;
  hasOpenBook: boolean;
  onLocationChange: (location: string) => void;
}

function TabButton({
  label,
  active,
  live = false,
  onClick,
  children,
}: {
  label: string;
  active: boolean;
  /** A voice call runs while another app is shown. */
  live?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  const tint = active
    ? "bg-[color-mix(in_srgb,var(--primary)_14%,transparent)] text-[var(--primary)]"
    : live
      ? "text-green-500"
      : "text-[var(--muted)] hover:text-[var(--text)]";
  return (
    <button
      type="button"
      className={`relative flex size-9 items-center justify-center rounded-md ${tint}`}
      aria-label={label}
      aria-pressed={active}
      title={label}
      onClick={onClick}
    >
      {children}
      {live && (
        <span className="absolute top-1 right-1 size-2 animate-pulse rounded-full bg-green-500" aria-hidden="true" />
      )}
    </button>
  );
}

export function RightSidebar({ visible, currentApp, onAppChange, hasOpenBook, onLocationChange }: RightSidebarProps) {
  const narrow = useIsMobile();
  const resizing = useAtomValue(isSidebarResizingAtom);
  const inCall = useAtomValue(isInVoiceCallAtom);
  const { width, panelRef, handleProps } = useResizableSidebar({ sidebar: "right", direction: "right" });

  if (!visible) return null;

  const appProps = { hasOpenBook, onLocationChange };
  let body: ReactNode = null;
  if (currentApp === SidebarApp.Artifacts) body = <BookArtifactsList {...appProps} />;
  else if (currentApp === SidebarApp.VoiceChat) body = <VoiceChatPanel />;
  else if (currentApp !== SidebarApp.Feedback) body = <Chat {...appProps} />;
  const icon = "size-5";

  return (
    <aside
      ref={panelRef}
      className={`right-sidebar relative flex h-full shrink-0 flex-col gap-3 border-l border-[var(--border)] bg-[var(--surface)] p-4 ${
        resizing ? "select-none" : "transition-[width] duration-200"
      } ${narrow ? "pb-[calc(1rem+var(--app-safe-bottom))]" : ""}`}
      style={narrow ? { width: "100%" } : { width }}
      aria-label="Reader sidebar"
    >
      {!narrow && (
        <div
          className="sidebar-resize-handle sidebar-resize-handle--left"
          role="separator"
          aria-orientation="vertical"
          aria-label="Resize sidebar"
          {...handleProps}
        />
      )}
      <div className="min-h-0 flex-1 overflow-y-auto scrollbar-thin">{body}</div>
      {currentApp === SidebarApp.Feedback && <Feedback />}
      <nav className="flex items-center justify-between border-t border-[var(--border)] pt-2" aria-label="Sidebar apps">
        <div className="flex items-center gap-1">
          <TabButton label="Chat" active={currentApp === SidebarApp.Chat} onClick={() => onAppChange(SidebarApp.Chat)}>
            <IoChatbubblesOutline aria-hidden="true" className={icon} />
          </TabButton>
          <TabButton
            label="Artifacts"
            active={currentApp === SidebarApp.Artifacts}
            onClick={() => onAppChange(SidebarApp.Artifacts)}
          >
            <IoLayersOutline aria-hidden="true" className={icon} />
          </TabButton>
          <TabButton
            label="Voice Chat"
            active={currentApp === SidebarApp.VoiceChat}
            live={inCall && currentApp !== SidebarApp.VoiceChat}
            onClick={() => onAppChange(SidebarApp.VoiceChat)}
          >
            <IoMicOutline aria-hidden="true" className={icon} />
          </TabButton>
        </div>
        <TabButton
          label="Feedback"
          active={currentApp === SidebarApp.Feedback}
          onClick={() => onAppChange(SidebarApp.Feedback)}
        >
          <IoMegaphoneOutline aria-hidden="true" className={icon} />
        </TabButton>
      </nav>
    </aside>
  );
}
