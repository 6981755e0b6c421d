// Stand-ins for the reader sidebar until that group provides it: the right
// sidebar and the narrow-window sheet. Names and signatures are that group's;
// it replaces this module and the imports that point here.
import { atomWithStorage } from "jotai/utils";
import type { ReactNode } from "react";
import { VoiceChatPanel } from "../../social/voice/VoiceChatPanel";

export type SidebarApp = "chat" | "artifacts" | "feedback" | "voicechat";

export const showLeftSidebarAtom = atomWithStorage("showLeftSidebar", true, undefined, { getOnInit: true });
export const showRightSidebarAtom = atomWithStorage("showRightSidebar", true, undefined, { getOnInit: true });
export const currentSidebarAppAtom = atomWithStorage<SidebarApp>("currentSidebarApp", "chat", undefined, {
  getOnInit: true,
});

/** The right side bar's apps; until they are here it holds only the voice app. */
export function RightSidebar({
  visible,
  currentApp,
}: {
  visible: boolean;
  currentApp: SidebarApp;
  onAppChange: (app: SidebarApp) => void;
  hasOpenBook: boolean;
  onLocationChange: (location: string) => void;
}) {
  if (!visible || currentApp !== "voicechat") return null;
  return (
    <aside aria-label="Side panel" className="w-[20rem] shrink-0 border-l border-[var(--border)] bg-[var(--bg)]">
      <VoiceChatPanel />
    </aside>
  );
}

/** A sheet at one edge of a narrow window over a backdrop that closes it. */
export function SidebarOverlay({
  onClose,
  side,
  children,
}: {
  onClose: () => void;
  side: "left" | "right";
  children: ReactNode;
}) {
  return (
    <div className="fixed inset-0 z-40 bg-black/40" onClick={onClose}>
      <div
        className={`absolute top-0 bottom-0 w-[80%] max-w-[20rem] bg-[var(--bg)] ${side === "left" ? "left-0 border-r" : "right-0 border-l"} border-[var(--border)]`}
        onClick={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}
