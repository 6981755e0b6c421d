// The interface's own settings, kept in the web view's local storage as JSON,
// one key per record: which tab is shown, the interface theme, the reading
// wallpaper, whether Home shows the reading time, and the reading companion.
import { atom } from "jotai";
import { atomWithStorage } from "jotai/utils";
import type { SyncStorage } from "jotai/vanilla/utils/atomWithStorage";
import { defaultWallpaper, getSystemTheme, type Wallpaper } from "../reader/typography";

export type TabId = "home" | "library" | "store" | "settings";
export type ThemeSetting = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export interface UserSettings {
  /** Stored with the record; nothing reads it. */
  showGettingStarted?: boolean;
  selectedTab?: TabId;
  wallpaper?: Wallpaper | null;
  theme?: ThemeSetting;
  showReadingHistory?: boolean;
}

export const USER_SETTINGS_KEY = "userSettings";

export const defaultUserSettings: UserSettings = {
  showGettingStarted: true,
  selectedTab: "home",
  wallpaper: defaultWallpaper,
  theme: "dark",
  showReadingHistory: true,
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * A local-storage JSON record. A stored value that does not parse, or is not a
 * record, gives the initial value and a console line; the stored text stays as
 * it is until the next write, so nothing is lost by merely reading it.
 */
export function localStorageRecord<T extends object>(name: string): SyncStorage<T> {
  return {
    getItem(key, initialValue) {
      let text: string | null;
      try {
        text = window.localStorage.getItem(key);
      } catch (error) {
        console.error(`Failed to read ${name}:`, error);
        return initialValue;
      }
      if (text === null) return initialValue;
      try {
        const value: unknown = JSON.parse(text);
        if (isRecord(value)) return value as T;
        console.error(`Ignoring malformed ${name}: not a record`);
      } catch (error) {
        console.error(`Ignoring malformed ${name}:`, error);
      }
      return initialValue;
    },
    setItem(key, value) {
      try {
        window.localStorage.setItem(key, JSON.stringify(value));
      } catch (error) {
        console.error(`Failed to save ${name}:`, error);
      }
    },
    removeItem(key) {
      try {
        window.localStorage.removeItem(key);
      } catch (error) {
        console.error(`Failed to remove ${name}:`, error);
      }
    },
    subscribe(key, callback, initialValue) {
      const onStorage = (event: StorageEvent) => {
        if (event.storageArea !== window.localStorage || event.key !== key) return;
        callback(this.getItem(key, initialValue));
      };
      window.addEventListener("storage", onStorage);
      return () => window.removeEventListener("storage", onStorage);
    },
  };
}

// The stored record replaces the defaults as a whole: a field missing from an
// older record stays missing.
export const userSettingsAtom = atomWithStorage<UserSettings>(
  USER_SETTINGS_KEY,
  defaultUserSettings,
  localStorageRecord<UserSettings>("user settings"),
  { getOnInit: true },
);

/** An atom over one field of the user settings; writing stores a copy of the record with that field replaced. */
function userSettingsField<K extends keyof UserSettings>(field: K) {
  return atom(
    (get) => get(userSettingsAtom)[field],
    (get, set, value: UserSettings[K]) => set(userSettingsAtom, { ...get(userSettingsAtom), [field]: value }),
  );
}

export const showGettingStartedAtom = userSettingsField("showGettingStarted");
export const selectedTabAtom = userSettingsField("selectedTab");
export const wallpaperAtom = userSettingsField("wallpaper");
export const themeAtom = userSettingsField("theme");

export const showReadingHistoryAtom = atom(
  (get) => get(userSettingsAtom).showReadingHistory ?? true,
  (get, set, value: boolean) => set(userSettingsAtom, { ...get(userSettingsAtom), showReadingHistory: value }),
);

/**
 * The theme in force, "system" resolved when this is computed. It follows the
 * setting, not later changes of the system's scheme: the frame follows those
 * itself for the page.
 */
export const resolvedThemeAtom = atom<ResolvedTheme>((get) => {
  const theme = get(themeAtom);
  if (theme === "light" || theme === "dark") return theme;
  return getSystemTheme();
});

export type CompanionType = "cat" | "dog";

export interface ReadingBuddySettings {
  showReadingBuddy: boolean;
  /** Stored with the record; nothing reads them. */
  colors: { bodyMain: string; darkAccent: string; eyes: string; grid: string };
  companionType: CompanionType;
  /** Pixels from the left edge of the reading area. */
  horizontalPosition: number;
}

export const defaultReadingBuddySettings: ReadingBuddySettings = {
  showReadingBuddy: true,
  colors: { bodyMain: "#B8B2A5", darkAccent: "#8E8677", eyes: "#4E7CFF", grid: "#FFFFFF" },
  companionType: "cat",
  horizontalPosition: 10,
};

export const readingBuddySettingsAtom = atomWithStorage<ReadingBuddySettings>(
  "readingBuddySettingsAtom",
  defaultReadingBuddySettings,
  localStorageRecord<ReadingBuddySettings>("reading companion settings"),
  { getOnInit: true },
);

export type SettingsPage = "main" | "extensions";
export const settingsPageAtom = atom<SettingsPage>("main");
/** The tray the settings page should open, or null. */
export const settingsSpotlightTargetAtom = atom<string | null>(null);
