// Stand-ins for the voice rooms until that group provides them: the call
// provider and hooks and the shared-book state. Names and signatures are that
// group's; it replaces this module and the imports that point here. The right
// sidebar and the narrow-window sheet are passed through from their own module.
import { atom } from "jotai";
import type { ReactNode } from "react";

export function VoiceChatProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

export function useVoiceDeepLink(): void {}
export function useIncomingVoiceInvites(_email?: string | null): void {}
export function VoiceJoinPrompt() {
  return null;
}

export { currentRoomIdAtom } from "../../social/voice";
export const isVoiceFollowerAtom = atom(false);
export const sessionBookDataAtom = atom<ArrayBuffer | Uint8Array | null>(null);
export interface SessionBookMetadata {
  bookId?: string;
  title?: string;
  author?: string;
  contentKey?: string;
  storagePath?: string;
}
export const sessionBookMetadataAtom = atom<SessionBookMetadata | null>(null);
export const leaderFocalCfiAtom = atom<string | null>(null);
export const isSessionBookOpenedAtom = atom(false);

export {
  currentSidebarAppAtom,
  RightSidebar,
  showLeftSidebarAtom,
  showRightSidebarAtom,
  SidebarApp,
  SidebarOverlay,
} from "../../social/sidebar";
