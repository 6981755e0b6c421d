// The reader's right side bar and the narrow window's sheet, for the frame.
export { currentSidebarAppAtom, showLeftSidebarAtom, showRightSidebarAtom, SidebarApp } from "./atoms";
export { BookArtifactsList } from "./BookArtifactsList";
export { Chat } from "./Chat";
export { Feedback } from "./Feedback";
export { RightSidebar, type RightSidebarProps } from "./RightSidebar";
export { SidebarOverlay, type SidebarOverlayProps } from "./SidebarOverlay";
