// The right sidebar and the narrow-window sheet, passed through from their own module.
export {
  currentSidebarAppAtom,
  RightSidebar,
  showLeftSidebarAtom,
  showRightSidebarAtom,
  SidebarApp,
  SidebarOverlay,
} from "../../social/sidebar";
