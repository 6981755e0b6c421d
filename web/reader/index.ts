// The book view's public face: what the frame, read-aloud, reading together,
// the side bars and sharing use.
export * from "./atoms";
export { clearOpenBookBytes, getOpenBookBytes, storeOpenBookBytes } from "./openBookBytes";
export type { FoliateLocation, FoliateTocItem, FoliateView } from "./foliate";
export { FoliateReader } from "./FoliateReader";
export { MainContent, type MainContentProps } from "./MainContent";
export { TocPanel } from "./TocPanel";
export { FontPanel, FontPanelContent } from "./FontPanel";
export { addSystemThemeListener, getSystemTheme, wallpapers, resolveWallpaper, type Wallpaper } from "./typography";
export { TopNavigation, type TopNavigationProps } from "../shell/TopNavigation";
export { useReadingPositionSaver } from "../shell/readingPosition";
