// The reading area: layout, wallpaper, the book's style sheet, page-turn
// controls and the narrow-window dock around `FoliateReader`.
import { useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { FiChevronLeft, FiChevronRight, FiList, FiType } from "react-icons/fi";
import { TtsReturnToReadingButton } from "../read-aloud/ReaderReadAloud";
import { TtsPlayButton } from "../read-aloud/TtsPlayButton";
import { reactionClipSessionAtom } from "../share/atoms";
import { TtsErrorToast } from "../read-aloud/PersistentPlayer";
import { TtsDownloadModal } from "../read-aloud/TtsDownloadModal";
import type { BookSessionMetadataUpdate } from "../shell/bookSession";
import {
  currentBookIdAtom,
  foliateViewAtom,
  mobileReaderChromeVisibleAtom,
  mobileReaderMenuOpenAtom,
  mobileReaderMenuViewAtom,
  readerVisibleAtom,
  showTocPanelAtom,
} from "./atoms";
import { loadFoliate, type FoliateView } from "./foliate";
import { FoliateReader } from "./FoliateReader";
import { useReaderNavigation } from "./navigation";
import { wallpaperAtom } from "../settings/userSettings";
import { useIsMobile, useScrolledReader } from "../shell/device";
import { isSidebarResizingAtom } from "../shell/sidebarResize";
import { ReadingBuddy } from "./ReadingBuddy";
import { ReadingTogether } from "../social/together";
import { useSelectionHighlight } from "./selectionMenu";
import {
  fontSizeAtom,
  generateFoliateCSS,
  lineHeightAtom,
  loadFontCSS,
  previewFontAtom,
  previewFontColorHexAtom,
  readTypographySettings,
  resolveWallpaper,
  selectedFontAtom,
  selectedFontColorHexAtom,
  takeSettledTypographySettings,
} from "./typography";

export interface MainContentProps {
  /** The saved position: only a string is one. */
  location: string | number | null | undefined;
  locationChanged: (cfi: string) => void;
  openBookKey: string | null;
  onMetadataChange: (metadata: BookSessionMetadataUpdate) => void;
}

export const READER_CLICK_MESSAGE = "reader-click";

// The book engine loads while the app is idle after start-up, so the first
// book opened does not wait for it.
if (typeof window !== "undefined" && import.meta.env.MODE !== "test") {
  const whenIdle = window.requestIdleCallback ?? ((run: () => void) => window.setTimeout(run, 500));
  whenIdle(() => void loadFoliate().catch(() => {}));
}

/** Text of a metadata field that may be a string, a language map, a contributor or a list of them. */
export function metadataText(value: unknown): string {
  if (typeof value === "string") return value.replace(/\s+/g, " ").trim();
  if (Array.isArray(value)) return value.map(metadataText).filter(Boolean).join(", ");
  if (value && typeof value === "object") {
    const record = value as Record<string, unknown>;
    if ("name" in record) return metadataText(record.name);
    const first = Object.values(record).find((entry) => typeof entry === "string");
    return metadataText(first);
  }
  return "";
}

/**
 * Reads the typography settings once, so the first page is styled with them.
 * Settings read ahead already are applied before the first paint, so the
 * book view mounts in the same task.
 */
function useTypographyReady(): boolean {
  const [ready, setReady] = useState(false);
  const setFontSize = useSetAtom(fontSizeAtom.stored);
  const setLineHeight = useSetAtom(lineHeightAtom.stored);
  const setColor = useSetAtom(selectedFontColorHexAtom.stored);
  const setFont = useSetAtom(selectedFontAtom.stored);
  useLayoutEffect(() => {
    let live = true;
    const apply = (stored: Awaited<ReturnType<typeof readTypographySettings>>) => {
      if (!live) return;
      setFontSize(stored.fontSize);
      setLineHeight(stored.lineHeight);
      setColor(stored.fontColor);
      setFont(stored.fontFamily);
      setReady(true);
    };
    const settled = takeSettledTypographySettings();
    if (settled) apply(settled);
    else void readTypographySettings().then(apply);
    return () => {
      live = false;
    };
  }, [setFontSize, setLineHeight, setColor, setFont]);
  return ready;
}

/** The book's style sheet from the typography settings, the previews and the wallpaper. */
function useThemeCss(skipBackground: boolean): string {
  const fontSize = useAtomValue(fontSizeAtom);
  const lineHeight = useAtomValue(lineHeightAtom);
  const chosenFont = useAtomValue(selectedFontAtom);
  const chosenColor = useAtomValue(selectedFontColorHexAtom);
  const previewFont = useAtomValue(previewFontAtom);
  const previewColor = useAtomValue(previewFontColorHexAtom);
  const fontFamily = previewFont ?? chosenFont;
  const [fontCss, setFontCss] = useState<string | null>(null);
  useEffect(() => {
    if (!fontFamily) {
      setFontCss(null);
      return;
    }
    let current = true;
    void loadFontCSS(fontFamily).then((css) => {
      if (current && css !== null) setFontCss(css);
    });
    return () => {
      current = false;
    };
  }, [fontFamily]);
  return useMemo(
    () => generateFoliateCSS({ fontSize, fontFamily, lineHeight, textColorHex: previewColor ?? chosenColor, skipBackground }, fontCss),
    [fontSize, fontFamily, lineHeight, previewColor, chosenColor, skipBackground, fontCss],
  );
}

export function MainContent({ location, locationChanged, openBookKey, onMetadataChange }: MainContentProps) {
  const narrow = useIsMobile();
  const scrolled = useScrolledReader();
  const typographyReady = useTypographyReady();
  const wallpaper = resolveWallpaper(useAtomValue(wallpaperAtom));
  const themeCss = useThemeCss(Boolean(wallpaper));
  const view = useAtomValue(foliateViewAtom) ?? null;
  useSelectionHighlight(view);
  const [targetView, setTargetView] = useState<FoliateView | null>(null);
  const [readingArea, setReadingArea] = useState<HTMLDivElement | null>(null);
  const readerVisible = useAtomValue(readerVisibleAtom);
  const bookId = useAtomValue(currentBookIdAtom);
  const sidebarResizing = useAtomValue(isSidebarResizingAtom);
  const setChromeVisible = useSetAtom(mobileReaderChromeVisibleAtom);
  const { onSectionLoad, turn } = useReaderNavigation(targetView, narrow, scrolled);
  const dockShown = useDockShown() && narrow;

  // A newly opened book shows the narrow-window chrome.
  useEffect(() => {
    if (openBookKey) setChromeVisible(true);
  }, [openBookKey, setChromeVisible]);

  // The reader shown again (or another book) lays itself out for the current size.
  useEffect(() => {
    if (!readerVisible || !bookId) return;
    const frame = requestAnimationFrame(() => window.dispatchEvent(new Event("resize")));
    return () => cancelAnimationFrame(frame);
  }, [readerVisible, bookId]);

  // The open book's title, author and cover.
  const metadataChange = useRef(onMetadataChange);
  metadataChange.current = onMetadataChange;
  useEffect(() => {
    const book = view?.book;
    if (!book) return;
    const title = metadataText(book.metadata?.title) || "Open book";
    const author = metadataText(book.metadata?.author) || "Unknown Author";
    metadataChange.current({ title, author, coverUrl: null });
    let coverUrl: string | null = null;
    let current = true;
    void Promise.resolve()
      .then(() => book.getCover?.())
      .then((blob) => {
        if (!current || !blob) return;
        coverUrl = URL.createObjectURL(blob);
        metadataChange.current({ title, author, coverUrl });
      })
      .catch((error) => console.warn("Failed to load open book cover:", error));
    return () => {
      current = false;
      if (coverUrl) URL.revokeObjectURL(coverUrl);
    };
  }, [view]);

  const onLoad = useCallback(
    (doc: Document) => {
      onSectionLoad(doc);
      doc.addEventListener("click", () => window.postMessage({ type: READER_CLICK_MESSAGE }, window.location.origin));
    },
    [onSectionLoad],
  );
  const onViewReady = useCallback((ready: FoliateView) => setTargetView(ready), []);
  const onViewClosed = useCallback((closed: FoliateView) => setTargetView((kept) => (kept === closed ? null : kept)), []);

  const location_ = typeof location === "string" && location ? location : null;
  const background = wallpaper
    ? {
        backgroundImage: `linear-gradient(rgba(0, 0, 0, 0.7), rgba(0, 0, 0, 0.7)), url("${wallpaper.path}")`,
        backgroundSize: "cover",
        backgroundPosition: "center",
        backgroundRepeat: "no-repeat",
      }
    : undefined;

  if (!openBookKey) return null;
  return (
    <div ref={setReadingArea} className="reader-area relative flex min-h-0 flex-1 overflow-hidden" style={background}>
      {typographyReady && (
        <FoliateReader
          openBookKey={openBookKey}
          flow={scrolled ? "scrolled" : "paginated"}
          margin="48px"
          gap="7%"
          maxInlineSize="720px"
          location={location_}
          themeCss={themeCss}
          onLocationChanged={locationChanged}
          onLoad={onLoad}
          onViewReady={onViewReady}
          onViewClosed={onViewClosed}
          freezeWidth={sidebarResizing}
        />
      )}
      {/* The companion's animation joins once the first page is shown, not while it is laid out. */}
      {targetView && view === targetView && <ReadingBuddy container={readingArea} view={targetView} />}
      {targetView && !narrow && <PageTurnButtons onTurn={turn} />}
      {targetView && (
        <TtsReturnToReadingButton
          variant="pill"
          scrolled={scrolled}
          style={{ bottom: `calc(env(safe-area-inset-bottom, 0px) + ${dockShown ? "5.25rem" : "1rem"})`, transition: "bottom 200ms ease-out" }}
        />
      )}
      {targetView && narrow && <ReaderDock shown={dockShown} />}
      <ReadingTogether />
      <TtsDownloadModal />
      <TtsErrorToast />
    </div>
  );
}

function PageTurnButtons({ onTurn }: { onTurn: (direction: -1 | 1) => void }) {
  const button =
    "reader-page-turn absolute top-1/2 z-10 flex h-11 w-11 -translate-y-1/2 items-center justify-center rounded-full border border-white/10 bg-black/40 text-[#e6e7ef] opacity-40 transition-opacity hover:opacity-100 focus-visible:opacity-100";
  return (
    <>
      <button type="button" aria-label="Previous page" className={`${button} left-4`} onClick={() => onTurn(-1)}>
        <FiChevronLeft size={22} aria-hidden="true" />
      </button>
      <button type="button" aria-label="Next page" className={`${button} right-4`} onClick={() => onTurn(1)}>
        <FiChevronRight size={22} aria-hidden="true" />
      </button>
    </>
  );
}

/** The dock shows with the narrow chrome, and gives way to the contents, the reader menu and a reaction clip. */
function useDockShown(): boolean {
  const chromeVisible = useAtomValue(mobileReaderChromeVisibleAtom);
  const tocOpen = useAtomValue(showTocPanelAtom);
  const menuOpen = useAtomValue(mobileReaderMenuOpenAtom);
  const clipOpen = useAtomValue(reactionClipSessionAtom) !== null;
  return chromeVisible && !tocOpen && !menuOpen && !clipOpen;
}

function ReaderDock({ shown }: { shown: boolean }) {
  const setTocOpen = useSetAtom(showTocPanelAtom);
  const setMenuOpen = useSetAtom(mobileReaderMenuOpenAtom);
  const setMenuView = useSetAtom(mobileReaderMenuViewAtom);
  const button = "icon-button touch-target flex h-11 w-11 items-center justify-center rounded-full text-[var(--text)]";
  // A hidden dock takes no focus: `inert` covers the play button's own buttons too.
  const dock = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    dock.current?.toggleAttribute("inert", !shown);
  }, [shown]);
  return (
    <div
      ref={dock}
      className="reader-dock absolute inset-x-3 z-20 mx-auto flex w-fit items-center gap-2 rounded-full border border-[var(--border)] bg-[color-mix(in_srgb,var(--card)_85%,transparent)] px-3 py-1.5 shadow-lg backdrop-blur transition-[opacity,transform] duration-200 ease-out"
      style={{
        bottom: "calc(env(safe-area-inset-bottom, 0px) + 0.75rem)",
        opacity: shown ? 1 : 0,
        transform: shown ? "none" : "translateY(calc(100% + 0.75rem))",
        pointerEvents: shown ? "auto" : "none",
      }}
      aria-hidden={!shown}
    >
      <button type="button" className={button} aria-label="Table of contents" onClick={() => setTocOpen(true)}>
        <FiList size={20} aria-hidden="true" />
      </button>
      <button
        type="button"
        className={button}
        title="Typography settings"
        aria-label="Typography settings"
        onClick={() => {
          setMenuView("appearance");
          setMenuOpen(true);
        }}
      >
        <FiType size={20} aria-hidden="true" />
        <span className="sr-only">Typography</span>
      </button>
      <TtsPlayButton className="reader-read-aloud h-11 w-11 rounded-full" variant="ghost" />
    </div>
  );
}
