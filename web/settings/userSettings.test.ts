import { createStore } from "jotai";
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildSettingsSentences, formatList, type SettingsSentenceInput } from "./settingsSentences";
import { USER_SETTINGS_KEY } from "./userSettings";

afterEach(() => {
  localStorage.clear();
  delete (window as { matchMedia?: unknown }).matchMedia;
});

/** The settings module as a fresh page load finds it: the stored record is read when the module loads. */
async function launch() {
  vi.resetModules();
  const settings = await import("./userSettings");
  return { ...settings, store: createStore() };
}

const stored = () => localStorage.getItem(USER_SETTINGS_KEY);

describe("user settings", () => {
  it("start from the defaults: dark, Home, the Mountains wallpaper, reading time shown", async () => {
    const { store, userSettingsAtom, defaultUserSettings } = await launch();
    expect(store.get(userSettingsAtom)).toEqual(defaultUserSettings);
    expect(defaultUserSettings).toMatchObject({ theme: "dark", selectedTab: "home", showGettingStarted: true, showReadingHistory: true });
    expect(defaultUserSettings.wallpaper?.name).toBe("Mountains");
    expect(stored()).toBeNull();
  });

  it("write the whole record and read it back unchanged after a restart", async () => {
    const { store: first, themeAtom, selectedTabAtom, wallpaperAtom, defaultUserSettings } = await launch();
    first.set(themeAtom, "light");
    first.set(selectedTabAtom, "store");
    first.set(wallpaperAtom, null);
    const written = stored();
    expect(JSON.parse(written!)).toEqual({ ...defaultUserSettings, theme: "light", selectedTab: "store", wallpaper: null });

    const again = await launch();
    expect(again.store.get(again.userSettingsAtom)).toEqual(JSON.parse(written!));
    expect(again.store.get(again.themeAtom)).toBe("light");
    expect(again.store.get(again.wallpaperAtom)).toBeNull();
    expect(stored()).toBe(written);
  });

  it("keep an older record as it is: a missing field stays missing, the reading time defaults to shown", async () => {
    localStorage.setItem(USER_SETTINGS_KEY, JSON.stringify({ selectedTab: "library", theme: "light" }));
    const { store, userSettingsAtom, showReadingHistoryAtom } = await launch();
    expect(store.get(userSettingsAtom)).toEqual({ selectedTab: "library", theme: "light" });
    expect(store.get(showReadingHistoryAtom)).toBe(true);
    store.set(showReadingHistoryAtom, false);
    expect(JSON.parse(stored()!)).toEqual({ selectedTab: "library", theme: "light", showReadingHistory: false });
  });

  it.each([
    ["text that is not JSON", "{theme: dark"],
    ["JSON that is not a record", "[1, 2]"],
    ["null", "null"],
  ])("treat %s as the defaults, log it, and leave it until the user changes a setting", async (_, text) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem(USER_SETTINGS_KEY, text);
    const { store, userSettingsAtom, themeAtom, selectedTabAtom, defaultUserSettings } = await launch();
    expect(store.get(userSettingsAtom)).toEqual(defaultUserSettings);
    expect(store.get(themeAtom)).toBe("dark");
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0][0]).toMatch(/^Ignoring malformed user settings/);
    expect(stored()).toBe(text);

    store.set(selectedTabAtom, "library");
    expect(JSON.parse(stored()!)).toEqual({ ...defaultUserSettings, selectedTab: "library" });
  });

  it("resolve the system theme from the colour-scheme preference when the setting changes", async () => {
    let dark = true;
    window.matchMedia = (query) =>
      ({ matches: dark, media: query, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList;
    const { store, themeAtom, resolvedThemeAtom } = await launch();
    store.set(themeAtom, "system");
    expect(store.get(resolvedThemeAtom)).toBe("dark");
    dark = false;
    expect(store.get(resolvedThemeAtom)).toBe("dark");
    store.set(themeAtom, "light");
    expect(store.get(resolvedThemeAtom)).toBe("light");
    dark = true;
    store.set(themeAtom, "system");
    expect(store.get(resolvedThemeAtom)).toBe("dark");
    dark = false;
    store.set(themeAtom, "light");
    store.get(resolvedThemeAtom);
    store.set(themeAtom, "system");
    expect(store.get(resolvedThemeAtom)).toBe("light");
  });
});

describe("settings sentences", () => {
  const defaults: SettingsSentenceInput = {
    device: "computer",
    usesPhoneVoice: false,
    voiceName: "Nora",
    highlightWords: true,
    theme: "dark",
    backgroundName: "Mountains",
    companion: "cat",
    showReadingHistory: true,
  };
  const read = (input: SettingsSentenceInput) =>
    buildSettingsSentences(input).map((parts) => parts.map((part) => part.text).join(""));

  it("read the defaults as the page shows them", () => {
    expect(read(defaults)).toEqual([
      "Read to me in Nora's voice and highlight each sentence as I listen.",
      "Keep it dark, with Mountains behind my books.",
      "A cat keeps me company, and Home shows my reading time.",
    ]);
    const trays = buildSettingsSentences(defaults).flatMap((parts) => parts.flatMap((part) => (part.kind === "value" ? [part.tray] : [])));
    expect(trays).toEqual(["voice", "highlight", "theme", "background", "companion", "home"]);
  });

  it.each([
    [{ backgroundName: null }, 1, "Keep it dark, with nothing behind my books."],
    [{ theme: "system" as const }, 1, "Keep it like my computer, with Mountains behind my books."],
    [{ theme: "system" as const, device: "phone" as const }, 1, "Keep it like my phone, with Mountains behind my books."],
    [{ usesPhoneVoice: true, highlightWords: false }, 0, "Read to me in my computer's voice and keep the text plain as I listen."],
    [{ companion: null, showReadingHistory: false }, 2, "No one keeps me company, and Home hides my reading time."],
  ])("with %o sentence %i reads %s", (change, index, sentence) => {
    expect(read({ ...defaults, ...change })[index]).toBe(sentence);
  });

  it.each([
    [[], ""],
    [["Kitten"], "Kitten"],
    [["Kitten", "Korvex"], "Kitten and Korvex"],
    [["Kitten", "Supertonic", "Korvex"], "Kitten, Supertonic and Korvex"],
  ])("formatList(%o) is %s", (names, text) => {
    expect(formatList(names)).toBe(text);
  });
});
