// The side bars' state that outlives the window: which of them are shown and
// which app the right one shows. Stored JSON-encoded in local storage.
import { atomWithStorage } from "jotai/utils";

/** The right side bar's apps. */
export const SidebarApp = {
  Chat: "chat",
  Artifacts: "artifacts",
  Feedback: "feedback",
  VoiceChat: "voicechat",
} as const;
export type SidebarApp = (typeof SidebarApp)[keyof typeof SidebarApp];

export const showLeftSidebarAtom = atomWithStorage("showLeftSidebar", true, undefined, { getOnInit: true });
export const showRightSidebarAtom = atomWithStorage("showRightSidebar", true, undefined, { getOnInit: true });
export const currentSidebarAppAtom = atomWithStorage<SidebarApp>("currentSidebarApp", SidebarApp.Chat, undefined, {
  getOnInit: true,
});
