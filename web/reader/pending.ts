// The frame's width hooks and user settings, under the names the reader
// imports them by.
export { NARROW_LAYOUT_MAX_WIDTH, SCROLLED_READER_MAX_WIDTH, useIsMobile, useScrolledReader } from "../shell/platform";
export { selectedTabAtom, wallpaperAtom } from "../settings/userSettings";
