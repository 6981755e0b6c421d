// How a book's pages look: the typography settings (kept in `settings.json`),
// the style sheet injected into every section, the web-font style sheets and
// their cache, the built-in wallpapers and the system colour scheme.
import { atom, type PrimitiveAtom, type WritableAtom } from "jotai";
import { fontService } from "virtual:ovrel-settings";
import { BaseDirectory, exists, mkdir, readTextFile, writeTextFile } from "../platform/fs";
import { Store } from "../platform/store";

export const TYPOGRAPHY_SETTINGS_FILE = "settings.json";
export const MIN_FONT_SIZE = 14;
export const MAX_FONT_SIZE = 32;
export const DEFAULT_FONT_SIZE = 17;
export const MIN_LINE_HEIGHT = 1;
export const MAX_LINE_HEIGHT = 2.5;
export const DEFAULT_LINE_HEIGHT = 1.5;
export const DEFAULT_FONT_COLOR_HEX = "#E6E7EF";
export const DEFAULT_FONT = "Lato";
export const BOOK_PAGE_BACKGROUND = "#0A0B10";
export const FONTS_DIR = "fonts";

export const fontList = [
  "Roboto",
  "Open Sans",
  "Lato",
  "Montserrat",
  "Merriweather",
  "Libre Baskerville",
  "Playfair Display",
  "Cormorant Garamond",
  "Cardo",
  "Source Code Pro",
  "Fira Code",
  "Inconsolata",
  "Lexend Deca",
  "Lexend Giga",
  "Atkinson Hyperlegible",
  "Raleway",
  "Bebas Neue",
  "Abril Fatface",
] as const;

export const fontColorOptions = [
  { id: "default", label: "Default", hex: "#E6E7EF" },
  { id: "warm", label: "Warm", hex: "#EDE6D8" },
  { id: "soft", label: "Soft Gray", hex: "#C9CED8" },
  { id: "blue", label: "Blue Gray", hex: "#C8D3E6" },
  { id: "mint", label: "Mint", hex: "#BFEDE3" },
] as const;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
export const clampFontSize = (size: number) => clamp(size, MIN_FONT_SIZE, MAX_FONT_SIZE);
export const clampLineHeight = (value: number) => Math.round(clamp(value, MIN_LINE_HEIGHT, MAX_LINE_HEIGHT) * 10) / 10;

// ---- Settings in settings.json ----

let settingsStore: Promise<Store> | null = null;
function typographyStore(): Promise<Store> {
  settingsStore ??= Store.load(TYPOGRAPHY_SETTINGS_FILE);
  settingsStore.catch(() => (settingsStore = null));
  return settingsStore;
}

interface StoredSetting<T> {
  key: string;
  fallback: T;
  /** The stored value when usable, else undefined (the default applies). */
  parse(value: unknown): T | undefined;
  /** The rule applied on write. */
  normalise(value: T): T;
  /** Label for the console lines of failed reads and writes, when they are caught here. */
  label?: string;
}

const finiteNumber = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const text = (value: unknown) => (typeof value === "string" ? value : undefined);

/**
 * An atom backed by one key of settings.json: it reads the stored value on
 * first use and writes through (set, then save).
 */
function storedSettingAtom<T>(setting: StoredSetting<T>): WritableAtom<T, [T], void> & { stored: PrimitiveAtom<T> } {
  const valueAtom = atom<T>(setting.fallback);
  const result = atom(
    (get) => get(valueAtom),
    (_get, set, next: T) => {
      const value = setting.normalise(next);
      set(valueAtom, value);
      forgetPreloadedSettings(); // read before this change
      void typographyStore()
        .then(async (store) => {
          await store.set(setting.key, value);
          await store.save();
        })
        .catch((error) => {
          if (setting.label) console.error(`Failed to save ${setting.label}:`, error);
          else throw error;
        });
    },
  );
  valueAtom.onMount = (setValue) => {
    let live = true;
    void readStoredSetting(setting).then((value) => live && setValue(value));
    return () => {
      live = false;
    };
  };
  return Object.assign(result, { stored: valueAtom });
}

async function readStoredSetting<T>(setting: StoredSetting<T>): Promise<T> {
  try {
    const stored = await (await typographyStore()).get<unknown>(setting.key);
    return setting.parse(stored) ?? setting.fallback;
  } catch (error) {
    if (setting.label) console.error(`Failed to get ${setting.label}:`, error);
    return setting.fallback;
  }
}

const fontSizeSetting: StoredSetting<number> = {
  key: "fontSize",
  fallback: DEFAULT_FONT_SIZE,
  parse: finiteNumber,
  normalise: clampFontSize,
  label: "font size",
};
const lineHeightSetting: StoredSetting<number> = {
  key: "lineHeight",
  fallback: DEFAULT_LINE_HEIGHT,
  parse: finiteNumber,
  normalise: clampLineHeight,
  label: "line height",
};
const fontColorSetting: StoredSetting<string> = {
  key: "fontColor",
  fallback: DEFAULT_FONT_COLOR_HEX,
  parse: text,
  normalise: (value) => value,
};
const fontFamilySetting: StoredSetting<string> = {
  key: "fontFamily",
  fallback: DEFAULT_FONT,
  parse: text,
  normalise: (value) => value,
};

export const fontSizeAtom = storedSettingAtom(fontSizeSetting);
export const lineHeightAtom = storedSettingAtom(lineHeightSetting);
export const selectedFontColorHexAtom = storedSettingAtom(fontColorSetting);
export const selectedFontAtom = storedSettingAtom(fontFamilySetting);

type TypographySettings = Awaited<ReturnType<typeof readStoredTypography>>;

let preloadedSettings: Promise<TypographySettings> | null = null;
/** The preloaded read's values once it has finished. */
let settledSettings: TypographySettings | null = null;

function forgetPreloadedSettings(): void {
  preloadedSettings = null;
  settledSettings = null;
}

/** Starts reading the typography settings for a reader about to open, so its first page need not wait for them. */
export function preloadTypographySettings(): void {
  if (preloadedSettings) return;
  const read = readStoredTypography();
  preloadedSettings = read;
  void read.then((values) => {
    if (preloadedSettings === read) settledSettings = values;
  });
}

/** The stored typography settings: the preloaded read when one is waiting (it is used once), else a fresh one. */
export function readTypographySettings(): Promise<TypographySettings> {
  const preloaded = preloadedSettings;
  forgetPreloadedSettings();
  return preloaded ?? readStoredTypography();
}

/** The preloaded settings when their read has finished, taken as readTypographySettings takes them; else null. */
export function takeSettledTypographySettings(): TypographySettings | null {
  const settled = settledSettings;
  if (settled) forgetPreloadedSettings();
  return settled;
}

/** The four stored values; the reader waits for them before it styles a book. */
async function readStoredTypography() {
  const [fontSize, lineHeight, fontColor, fontFamily] = await Promise.all([
    readStoredSetting(fontSizeSetting),
    readStoredSetting(lineHeightSetting),
    readStoredSetting(fontColorSetting),
    readStoredSetting(fontFamilySetting),
  ]);
  return { fontSize, lineHeight, fontColor, fontFamily };
}

/** The family under the pointer in the font list, previewed on the page. */
export const previewFontAtom = atom<string | undefined>(undefined);
/** The colour under the pointer, previewed on the page. */
export const previewFontColorHexAtom = atom<string | undefined>(undefined);

// ---- The book's style sheet ----

export interface FoliateStyle {
  fontSize?: number;
  fontFamily?: string;
  lineHeight?: number;
  textColorHex?: string;
  skipBackground?: boolean;
}

export const LINE_ART_CSS =
  'img[*|type~="se:image.color-depth.black-on-transparent"]:not([*|type~="se:image.style.realistic"]),\n' +
  "img.epub-type-contains-word-se-image-color-depth-black-on-transparent:not(.epub-type-contains-word-se-image-style-realistic) { filter: invert(100%) !important; }";

export function generateFoliateCSS(style: FoliateStyle, fontCss?: string | null): string {
  const page: string[] = [];
  const elements: string[] = [];
  const both = (declaration: string) => {
    page.push(declaration);
    elements.push(declaration);
  };
  const { fontSize, fontFamily, lineHeight, textColorHex } = style;
  if (fontSize !== undefined && fontSize >= MIN_FONT_SIZE && fontSize <= MAX_FONT_SIZE) {
    page.push(`font-size: ${fontSize}px !important`);
  }
  if (fontFamily) both(`font-family: "${fontFamily}", sans-serif !important`);
  if (lineHeight !== undefined && lineHeight >= MIN_LINE_HEIGHT && lineHeight <= MAX_LINE_HEIGHT) {
    both(`line-height: ${lineHeight} !important`);
  }
  if (textColorHex) {
    both(`color: ${textColorHex} !important`);
    both(`-webkit-text-fill-color: ${textColorHex} !important`);
  }
  page.push(`background: ${style.skipBackground ? "transparent" : BOOK_PAGE_BACKGROUND} !important`);
  page.push("-webkit-text-size-adjust: 100% !important", "text-size-adjust: 100% !important");

  const lines = [`html, body { ${page.join("; ")}; }`];
  if (elements.length > 0) lines.push(`html body, html body * { ${elements.join("; ")}; }`);
  lines.push(LINE_ART_CSS);
  const sheet = lines.join("\n");
  return fontCss ? `${fontCss}\n${sheet}` : sheet;
}

// ---- Web fonts ----

const slug = (family: string) => family.toLowerCase().replace(/\s+/g, "-");

export function getFontFileName(family: string): string {
  return `${slug(family)}.css`;
}

const fontFile = (family: string) => `${FONTS_DIR}/${getFontFileName(family)}`;

export async function getCachedFontCSS(family: string): Promise<string | null> {
  try {
    return await readTextFile(fontFile(family), { baseDir: BaseDirectory.AppLocalData });
  } catch {
    return null;
  }
}

export async function fetchAndCacheFontCSS(family: string, serviceOrigin: string = fontService): Promise<string> {
  const url = `${serviceOrigin}/css?family=${slug(family)}:400,400i,700,700i,900&display=swap`;
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Failed to fetch font: ${family}`);
  const css = await response.text();
  try {
    if (!(await exists(FONTS_DIR, { baseDir: BaseDirectory.AppLocalData }))) {
      await mkdir(FONTS_DIR, { baseDir: BaseDirectory.AppLocalData, recursive: true });
    }
    await writeTextFile(fontFile(family), css, { baseDir: BaseDirectory.AppLocalData });
  } catch (error) {
    console.error("Failed to cache font CSS:", error);
  }
  return css;
}

/** The family's style sheet from the cache, else from the service; null when neither has it. */
export async function loadFontCSS(family: string): Promise<string | null> {
  const cached = await getCachedFontCSS(family);
  if (cached !== null) return cached;
  try {
    return await fetchAndCacheFontCSS(family);
  } catch (error) {
    console.warn("Failed to load font CSS:", error);
    return null;
  }
}

// ---- Wallpapers ----

export interface Wallpaper {
  name: string;
  path: string;
}

export function filenameToDisplayName(filename: string): string {
  const base = filename.replace(/\.[^.]*$/, "").replace(/-/g, " ");
  return base.charAt(0).toUpperCase() + base.slice(1);
}

const wallpaperFiles = import.meta.glob<string>("../assets/wallpapers/*.{jpeg,jpg,png,webp}", {
  eager: true,
  query: "?url",
  import: "default",
});

export const wallpapers: Wallpaper[] = Object.keys(wallpaperFiles)
  .sort()
  .map((file) => ({ name: filenameToDisplayName(file.slice(file.lastIndexOf("/") + 1)), path: wallpaperFiles[file] }));

export const defaultWallpaper: Wallpaper | null = wallpapers.find((w) => w.name === "Mountains") ?? wallpapers[0] ?? null;

/**
 * The built-in wallpaper a stored choice means. The stored path goes stale
 * whenever the assets are rebuilt (their names carry content hashes), so the
 * choice is found again by its name.
 */
export function resolveWallpaper(stored: Partial<Wallpaper> | null | undefined, list: readonly Wallpaper[] = wallpapers): Wallpaper | null {
  if (!stored || typeof stored.name !== "string") return null;
  return list.find((wallpaper) => wallpaper.name === stored.name) ?? null;
}

// ---- The system colour scheme ----

const DARK_QUERY = "(prefers-color-scheme: dark)";

function darkQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

export function getSystemTheme(): "light" | "dark" {
  const query = darkQuery();
  if (!query) return "dark";
  return query.matches ? "dark" : "light";
}

export function addSystemThemeListener(callback: (dark: boolean) => void): () => void {
  const query = darkQuery();
  if (!query) return () => {};
  const onChange = (event: MediaQueryListEvent) => callback(event.matches);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}
