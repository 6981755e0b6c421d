// The settings page's own state: which tray is open, the element that opened
// it, and the value a tray option previews under the pointer.
import { atom } from "jotai";

export type SettingsTrayName =
  | "voice"
  | "highlight"
  | "theme"
  | "background"
  | "companion"
  | "home"
  | "account"
  | "storage"
  | "about";

export type SettingsPreviewValue =
  | { kind: "theme"; value: "light" | "dark" | "system" }
  | { kind: "background"; value: string | null }
  | { kind: "companion"; value: "cat" | "dog" | null }
  | { kind: "highlight"; value: boolean };

export const SENTENCE_OF_TRAY: Record<SettingsTrayName, number | null> = {
  voice: 0,
  highlight: 0,
  theme: 1,
  background: 1,
  companion: 2,
  home: 2,
  account: null,
  storage: null,
  about: null,
};

export const openSettingsTrayAtom = atom<SettingsTrayName | null>(null);
export const settingsTrayAnchorAtom = atom<HTMLElement | null>(null);
export const settingsPreviewAtom = atom<SettingsPreviewValue | null>(null);

/** The words after "Previewing " in the preview pane's header. */
export function previewingLabel(preview: SettingsPreviewValue, device: "phone" | "computer", wallpaperName: (path: string) => string | null): string {
  switch (preview.kind) {
    case "background":
      return preview.value === null ? "no background" : (wallpaperName(preview.value) ?? "no background");
    case "theme":
      return preview.value === "system" ? `your ${device}'s theme` : `${preview.value} theme`;
    case "companion":
      return preview.value === null ? "no companion" : `the ${preview.value}`;
    case "highlight":
      return preview.value ? "highlighting" : "plain text";
  }
}
