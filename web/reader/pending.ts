// Stand-ins for the frame's width hooks and user settings until the frame
// provides them; the names and meanings are the frame's. Replaced on merge.
import { atom } from "jotai";
import { atomWithStorage } from "jotai/utils";
import { useEffect, useState } from "react";
import { defaultWallpaper, type Wallpaper } from "./typography";

export const SCROLLED_READER_MAX_WIDTH = 900;
export const NARROW_LAYOUT_MAX_WIDTH = 1024;

export function useIsMobile(breakpoint = NARROW_LAYOUT_MAX_WIDTH): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < breakpoint);
  useEffect(() => {
    const update = () => setNarrow(window.innerWidth < breakpoint);
    update();
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, [breakpoint]);
  return narrow;
}

export const useScrolledReader = () => useIsMobile(SCROLLED_READER_MAX_WIDTH);

interface UserSettings {
  selectedTab?: "home" | "library" | "store" | "settings";
  wallpaper?: Wallpaper | null;
}
const userSettingsAtom = atomWithStorage<UserSettings>(
  "userSettings",
  { selectedTab: "home", wallpaper: defaultWallpaper },
  undefined,
  { getOnInit: true },
);
export const wallpaperAtom = atom(
  (get) => get(userSettingsAtom).wallpaper,
  (get, set, wallpaper: Wallpaper | null) => set(userSettingsAtom, { ...get(userSettingsAtom), wallpaper }),
);
export const selectedTabAtom = atom(
  (get) => get(userSettingsAtom).selectedTab,
  (get, set, selectedTab: UserSettings["selectedTab"]) => set(userSettingsAtom, { ...get(userSettingsAtom), selectedTab }),
);
