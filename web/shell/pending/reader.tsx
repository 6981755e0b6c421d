// Stand-ins for the book view's shared state and screens until the reader
// group provides them. Each name and signature is the one the reader exports;
// the reader replaces this module and the imports that point here.
import { atom } from "jotai";
import { atomWithStorage } from "jotai/utils";
import type { BookSessionMetadata, BookSessionMetadataUpdate } from "../bookSession";
import forest from "../../assets/wallpapers/forest.jpeg";
import mountains from "../../assets/wallpapers/mountains.jpeg";
import nebula from "../../assets/wallpapers/nebula.jpeg";
import softLight from "../../assets/wallpapers/soft-light.jpeg";
import spectral from "../../assets/wallpapers/spectral.jpg";

export interface Wallpaper {
  name: string;
  path: string;
}

export const wallpapers: Wallpaper[] = [
  { name: "Forest", path: forest },
  { name: "Mountains", path: mountains },
  { name: "Nebula", path: nebula },
  { name: "Soft light", path: softLight },
  { name: "Spectral", path: spectral },
];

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

export interface FoliateView extends HTMLElement {
  book?: { metadata?: { title?: unknown } };
}

export const foliateViewAtom = atom<FoliateView | undefined>(undefined);
export const currentBookIdAtom = atom<string | undefined>(undefined);
export const readerVisibleAtom = atom(false);
export const showTocPanelAtom = atomWithStorage("showTocPanel", false, undefined, { getOnInit: true });
export const isReadingBookAtom = atom((get) => get(readerVisibleAtom) && Boolean(get(currentBookIdAtom)));
export const lastLocationAtom = atom<{ cfi?: string; fraction?: number } | null>(null);

const openBookBytes = new Map<string, ArrayBuffer | Uint8Array>();
let nextOpenBookKey = 1;

export function storeOpenBookBytes(bookId: string, bytes: ArrayBuffer | Uint8Array): string {
  const key = `${bookId}:${nextOpenBookKey++}`;
  openBookBytes.set(key, bytes);
  return key;
}

export function getOpenBookBytes(key: string): ArrayBuffer | Uint8Array | null {
  return openBookBytes.get(key) ?? null;
}

export function clearOpenBookBytes(key: string): void {
  openBookBytes.delete(key);
}

export interface MainContentProps {
  location: string | number;
  locationChanged: (cfi: string) => void;
  openBookKey: string | null;
  onMetadataChange: (metadata: BookSessionMetadataUpdate) => void;
}

/** The reading area; until the book view is here it shows which book is open. */
export function MainContent({ openBookKey }: MainContentProps) {
  if (!openBookKey) return null;
  const bytes = getOpenBookBytes(openBookKey);
  return (
    <div className="flex flex-1 items-center justify-center bg-[#0A0B10] text-[#e6e7ef]" data-open-book-key={openBookKey}>
      <p className="text-sm opacity-70">{bytes ? `${bytes.byteLength.toLocaleString()} bytes ready to read` : "No book bytes"}</p>
    </div>
  );
}

export function TocPanel({ onClose }: { onClose: () => void }) {
  return (
    <div className="p-4 text-sm">
      <button type="button" className="text-action" onClick={onClose}>
        Close contents
      </button>
    </div>
  );
}

export interface TopNavigationProps {
  showLeftSidebar: boolean;
  showRightSidebar: boolean;
  onToggleLeftSidebar: () => void;
  onToggleRightSidebar: () => void;
  onCloseEpub: () => void;
  bookMetadata: BookSessionMetadata | null;
}

export function TopNavigation({ onCloseEpub, bookMetadata, onToggleLeftSidebar, onToggleRightSidebar }: TopNavigationProps) {
  return (
    <nav className="topnav flex items-center gap-3 border-b border-[var(--border)] px-4 py-2">
      <button type="button" className="text-action" onClick={onCloseEpub}>
        Library
      </button>
      <span className="flex-1 truncate font-semibold">{bookMetadata?.title ?? "Current book"}</span>
      <button type="button" className="text-action" onClick={onToggleLeftSidebar}>
        Left panel
      </button>
      <button type="button" className="text-action" onClick={onToggleRightSidebar}>
        Right panel
      </button>
    </nav>
  );
}

/** The position saver and the reading-session analytics that the frame drives. */
export function useReadingPositionSaver(_state: {
  location: string | number;
  bookId: string | undefined;
  userId: string | undefined;
  online: boolean;
  readerVisible: boolean;
  bookMetadata: BookSessionMetadata | null;
}): void {}
