// The three sentences in which the settings page presents the settings. Each
// value part names the tray that changes it.
import type { ThemeSetting } from "./userSettings";

export type SettingsTrayId = "voice" | "highlight" | "theme" | "background" | "companion" | "home";
export type SettingsDevice = "phone" | "computer";

export type SentencePart = { kind: "text"; text: string } | { kind: "value"; text: string; tray: SettingsTrayId };

export interface SettingsSentenceInput {
  device: SettingsDevice;
  usesPhoneVoice: boolean;
  voiceName: string;
  highlightWords: boolean;
  theme: ThemeSetting;
  backgroundName: string | null;
  companion: "cat" | "dog" | null;
  showReadingHistory: boolean;
}

export const HIGHLIGHT_WORDS = { on: "highlight each sentence", off: "keep the text plain" } as const;
export const COMPANION_WORDS = { cat: "A cat", dog: "A dog", none: "No one" } as const;
export const HOME_WORDS = { on: "shows", off: "hides" } as const;

export function themeWords(theme: ThemeSetting, device: SettingsDevice): string {
  return theme === "system" ? `like my ${device}` : theme;
}

const text = (value: string): SentencePart => ({ kind: "text", text: value });
const value = (value: string, tray: SettingsTrayId): SentencePart => ({ kind: "value", text: value, tray });

export function buildSettingsSentences(input: SettingsSentenceInput): SentencePart[][] {
  const voice = input.usesPhoneVoice ? `my ${input.device}'s voice` : `${input.voiceName}'s voice`;
  return [
    [
      text("Read to me in "),
      value(voice, "voice"),
      text(" and "),
      value(input.highlightWords ? HIGHLIGHT_WORDS.on : HIGHLIGHT_WORDS.off, "highlight"),
      text(" as I listen."),
    ],
    [
      text("Keep it "),
      value(themeWords(input.theme, input.device), "theme"),
      text(", with "),
      value(input.backgroundName ?? "nothing", "background"),
      text(" behind my books."),
    ],
    [
      value(COMPANION_WORDS[input.companion ?? "none"], "companion"),
      text(" keeps me company, and Home "),
      value(input.showReadingHistory ? HOME_WORDS.on : HOME_WORDS.off, "home"),
      text(" my reading time."),
    ],
  ];
}

/** Names in running text: "A", "A and B", "A, B and C". */
export function formatList(names: readonly string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}
