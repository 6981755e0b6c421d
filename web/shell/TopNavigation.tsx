// The reader's chrome: a toolbar above the book in wide windows; in narrow
// windows a slim header with a sheet of reading options.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useRef, useState } from "react";
import { FiBookOpen, FiChevronLeft, FiList, FiMoreHorizontal, FiSettings, FiShare, FiSidebar, FiType, FiX } from "react-icons/fi";
import {
  isReadingBookAtom,
  lastLocationAtom,
  mobileReaderChromeVisibleAtom,
  mobileReaderMenuOpenAtom,
  mobileReaderMenuViewAtom,
  readerVisibleAtom,
  readingProgressAtom,
  showTocPanelAtom,
} from "../reader/atoms";
import { FontPanel, FontPanelContent } from "../reader/FontPanel";
import { READER_CLICK_MESSAGE } from "../reader/MainContent";
import { ReaderToolbarReadAloud, StopReadAloudButton } from "../read-aloud/ReaderReadAloud";
import { TtsControlsContent } from "../read-aloud/TtsControls";
import { TtsPlayButton } from "../read-aloud/TtsPlayButton";
import { useOpenReactionFromChrome } from "../reader/SelectionContextMenu";
import { useOpenBookCloudRow } from "../share/bookDetails";
import { selectedTabAtom } from "../settings/userSettings";
import { currentSidebarAppAtom, showRightSidebarAtom, SidebarApp } from "../social/sidebar";
import { useIsMobile } from "./device";
import type { BookSessionMetadata } from "./bookSession";
import { isOnlineAtom, useNetworkStatus } from "./connectivity";
import { useBackButtonClose } from "./overlays";
import { isInVoiceCallAtom, VoiceChatAvatars, VoiceChatButton, VoiceChatControls } from "../social/voice";

export interface TopNavigationProps {
  showLeftSidebar: boolean;
  showRightSidebar: boolean;
  onToggleLeftSidebar: () => void;
  onToggleRightSidebar: () => void;
  onCloseEpub: () => void;
  bookMetadata: BookSessionMetadata | null;
}

/** "50% read": the progress fraction as a rounded percentage. */
export function formatReadProgress(fraction: number): string {
  return `${Math.round((Number.isFinite(fraction) ? fraction : 0) * 100)}% read`;
}

export function progressLine(chapter: string | undefined, fraction: number): string {
  const progress = formatReadProgress(fraction);
  return chapter?.trim() ? `${chapter.trim()} · ${progress}` : progress;
}

/**
 * The book's title and cover in the bar: the open book's metadata, else its
 * cloud row's (a cloud book opened before its file reported any), else the
 * given placeholder.
 */
export function displayBook(
  metadata: Pick<BookSessionMetadata, "title" | "coverUrl"> | null,
  row: { title?: string | null; cover?: { url?: string } | null } | null | undefined,
  placeholder: string,
): { title: string; cover: string | null } {
  return {
    title: metadata?.title?.trim() || row?.title?.trim() || placeholder,
    cover: metadata?.coverUrl || row?.cover?.url || null,
  };
}

function useDisplayBook(metadata: BookSessionMetadata | null, placeholder: string) {
  const row = useOpenBookCloudRow();
  return displayBook(metadata, row, placeholder);
}

/** Shared actions of both forms. */
function useReaderActions(onCloseEpub: () => void) {
  const setSelectedTab = useSetAtom(selectedTabAtom);
  const setReaderVisible = useSetAtom(readerVisibleAtom);
  const setMenuOpen = useSetAtom(mobileReaderMenuOpenAtom);
  const setMenuView = useSetAtom(mobileReaderMenuViewAtom);
  const setSidebarApp = useSetAtom(currentSidebarAppAtom);
  const setShowRightSidebar = useSetAtom(showRightSidebarAtom);
  const shareSelection = useOpenReactionFromChrome();
  const closeSheet = useCallback(() => {
    setMenuOpen(false);
    setMenuView("root");
  }, [setMenuOpen, setMenuView]);
  const openSettings = useCallback(() => {
    setSelectedTab("settings");
    setReaderVisible(false);
    closeSheet();
  }, [setSelectedTab, setReaderVisible, closeSheet]);
  /** Shows the voice chat in the right side bar, also when the side bar is already open. */
  const openVoiceChat = useCallback(() => {
    setSidebarApp(SidebarApp.VoiceChat);
    setShowRightSidebar(true);
    closeSheet();
  }, [setSidebarApp, setShowRightSidebar, closeSheet]);
  const voiceChatLabel = useAtomValue(isInVoiceCallAtom) ? "Open Voice Chat" : "Start Voice Chat";
  return { backToLibrary: onCloseEpub, openSettings, closeSheet, openVoiceChat, voiceChatLabel, shareSelection };
}

export function TopNavigation(props: TopNavigationProps) {
  const reading = useAtomValue(isReadingBookAtom);
  const narrow = useIsMobile();
  const [menuOpen] = useAtom(mobileReaderMenuOpenAtom);
  const { closeSheet } = useReaderActions(props.onCloseEpub);
  // The back button closes the sheet when it is open, else the book.
  useBackButtonClose(reading, props.onCloseEpub);
  useBackButtonClose(reading && menuOpen, closeSheet);
  if (!reading) return null;
  return (
    <>
      <NetworkStatusWatcher />
      {narrow ? <NarrowTopNavigation {...props} /> : <WideTopNavigation {...props} />}
    </>
  );
}

/** Keeps the online flag current while a book is open; otherwise it keeps its last value. */
function NetworkStatusWatcher() {
  useNetworkStatus();
  return null;
}

function WideTopNavigation({ showLeftSidebar, showRightSidebar, onToggleLeftSidebar, onToggleRightSidebar, onCloseEpub, bookMetadata }: TopNavigationProps) {
  const [tocShown, setTocShown] = useAtom(showTocPanelAtom);
  const chapter = useAtomValue(lastLocationAtom)?.tocItem?.label;
  const progress = useAtomValue(readingProgressAtom);
  const online = useAtomValue(isOnlineAtom);
  const { backToLibrary, openSettings, openVoiceChat, voiceChatLabel, shareSelection } = useReaderActions(onCloseEpub);
  const [fontPanelOpen, setFontPanelOpen] = useState(false);
  const [moreOpen, setMoreOpen] = useState(false);
  const appearanceRef = useRef<HTMLButtonElement>(null);
  const moreRef = useRef<HTMLDivElement>(null);
  const [coverFailed, setCoverFailed] = useState(false);
  const { title, cover } = useDisplayBook(bookMetadata, "Current book");
  useEffect(() => setCoverFailed(false), [cover]);

  const closeFontPanel = useCallback(() => setFontPanelOpen(false), []);
  useCloseOnPageClick(fontPanelOpen, closeFontPanel);

  // The "more" menu closes on a click outside it or on Escape.
  useEffect(() => {
    if (!moreOpen) return;
    const onPointer = (event: MouseEvent) => {
      if (!moreRef.current?.contains(event.target as Node)) setMoreOpen(false);
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setMoreOpen(false);
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [moreOpen]);

  const iconButton = (pressed = false) =>
    `icon-button flex h-11 w-11 shrink-0 items-center justify-center rounded-xl ${pressed ? "bg-[var(--secondary)] text-[var(--on-primary)]" : ""}`;

  return (
    <header className="topnav reader-toolbar flex min-h-[calc(4rem+env(safe-area-inset-top,0px))] items-center justify-between gap-6 px-4 pt-[env(safe-area-inset-top,0px)]">
      <div className="reader-toolbar__context flex min-w-0 items-center gap-3">
        <button
          type="button"
          className={iconButton(tocShown)}
          aria-label="Contents"
          title="Contents"
          aria-pressed={tocShown}
          onClick={() => setTocShown(!tocShown)}
        >
          <FiList size={18} aria-hidden="true" />
        </button>
        <div className="reader-toolbar__cover relative flex h-11 w-8 shrink-0 items-center justify-center overflow-hidden rounded bg-gradient-to-br from-[color-mix(in_srgb,var(--primary)_35%,transparent)] to-transparent">
          <FiBookOpen size={14} aria-hidden="true" className="opacity-70" />
          {cover && !coverFailed && (
            <img src={cover} alt="" className="absolute inset-0 h-full w-full object-cover" onError={() => setCoverFailed(true)} />
          )}
        </div>
        <div className="reader-toolbar__identity flex min-w-0 max-w-[min(34vw,30rem)] flex-col">
          <nav aria-label="Breadcrumb" className="flex min-w-0 items-center gap-1.5 text-base">
            <button type="button" className="text-action shrink-0" aria-label="Back to library" title="Back to library" onClick={backToLibrary}>
              Library
            </button>
            <span aria-hidden="true" className="text-[var(--muted)]">
              ›
            </span>
            <span className="truncate font-serif" title={title} aria-current="page">
              {title}
            </span>
          </nav>
          <p className="reader-toolbar__progress truncate text-[0.65rem] text-[var(--muted)] max-[1199px]:hidden">{progressLine(chapter, progress)}</p>
        </div>
      </div>

      <div className="reader-toolbar__actions flex shrink-0 items-center gap-1.5">
        {!online && (
          <span className="flex items-center gap-1.5 text-xs text-[var(--muted)]" title="Offline">
            <span className="h-[0.42rem] w-[0.42rem] rounded-full bg-[var(--error)]" aria-hidden="true" />
            Offline
          </span>
        )}
        <ReaderToolbarReadAloud />
        <button
          ref={appearanceRef}
          type="button"
          className={iconButton(fontPanelOpen)}
          aria-label="Appearance"
          title="Appearance"
          aria-expanded={fontPanelOpen}
          aria-haspopup="dialog"
          onClick={() => setFontPanelOpen((open) => !open)}
        >
          <FiType size={18} aria-hidden="true" />
        </button>
        <VoiceChatAvatars />
        <VoiceChatControls />
        <VoiceChatButton />
        <div ref={moreRef} className="relative">
          <button
            type="button"
            className={iconButton(moreOpen)}
            aria-label="More reading options"
            aria-expanded={moreOpen}
            onClick={() => setMoreOpen((open) => !open)}
          >
            <FiMoreHorizontal size={18} aria-hidden="true" />
          </button>
          {moreOpen && (
            <div
              role="dialog"
              aria-label="More reading options"
              className="absolute right-0 top-[calc(100%+0.65rem)] z-50 w-[20rem] max-w-[calc(100vw-2rem)] rounded-[1.15rem] border border-[var(--border)] bg-[color-mix(in_srgb,var(--card)_88%,transparent)] p-2 shadow-2xl backdrop-blur page-enter"
            >
              <div className="px-3 py-2">
                <p className="eyebrow text-[0.65rem] uppercase tracking-wider text-[var(--muted)]">Reading</p>
                <p className="truncate font-serif text-sm">{title}</p>
              </div>
              <MenuItem
                pressed={showLeftSidebar}
                onClick={() => {
                  onToggleLeftSidebar();
                  setMoreOpen(false);
                }}
              >
                {showLeftSidebar ? "Hide Book Details" : "Book Details"}
              </MenuItem>
              <MenuItem
                onClick={() => {
                  openVoiceChat();
                  setMoreOpen(false);
                }}
              >
                {voiceChatLabel}
              </MenuItem>
              <MenuItem
                onClick={() => {
                  setMoreOpen(false);
                  shareSelection();
                }}
              >
                Share Selection
              </MenuItem>
              <MenuItem onClick={openSettings}>Reader Settings</MenuItem>
            </div>
          )}
        </div>
        <button
          type="button"
          className={iconButton(showRightSidebar)}
          aria-label="Side panel"
          title="Side panel"
          aria-pressed={showRightSidebar}
          onClick={onToggleRightSidebar}
        >
          <FiSidebar size={18} aria-hidden="true" className={showRightSidebar ? "" : "opacity-70"} />
        </button>
      </div>
      <FontPanel open={fontPanelOpen} onClose={closeFontPanel} anchorRef={appearanceRef} />
    </header>
  );
}

const SHEET_SHORTCUT = "flex flex-col items-center gap-1.5 rounded-2xl border border-[var(--border)] p-3 text-sm";

function MenuItem({ children, onClick, pressed }: { children: React.ReactNode; onClick: () => void; pressed?: boolean }) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      className="flex w-full items-center rounded-xl px-3 py-2.5 text-left text-sm hover:bg-[color-mix(in_srgb,var(--text)_7%,transparent)]"
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** A click on the book's page (a message from the book view, or a click in any reachable frame) closes the panel. */
export function useCloseOnPageClick(open: boolean, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const onMessage = (event: MessageEvent) => {
      if ((event.data as { type?: unknown } | null)?.type === READER_CLICK_MESSAGE) close();
    };
    window.addEventListener("message", onMessage);
    const frames: Window[] = [];
    const timer = setTimeout(() => {
      for (let i = 0; i < window.frames.length; ++i) {
        try {
          window.frames[i].addEventListener("click", close);
          frames.push(window.frames[i]);
        } catch {
          // A frame of another origin cannot be reached.
        }
      }
    }, 500);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("message", onMessage);
      for (const frame of frames) {
        try {
          frame.removeEventListener("click", close);
        } catch {
          // Gone meanwhile.
        }
      }
    };
  }, [open, close]);
}

function NarrowTopNavigation({ onCloseEpub, bookMetadata }: TopNavigationProps) {
  const chromeVisible = useAtomValue(mobileReaderChromeVisibleAtom);
  const [menuOpen, setMenuOpen] = useAtom(mobileReaderMenuOpenAtom);
  const [menuView, setMenuView] = useAtom(mobileReaderMenuViewAtom);
  const setTocShown = useSetAtom(showTocPanelAtom);
  const { backToLibrary, openSettings, closeSheet, openVoiceChat, voiceChatLabel, shareSelection } = useReaderActions(onCloseEpub);
  const [peeking, setPeeking] = useState(false);
  const { title } = useDisplayBook(bookMetadata, "Reading");
  useEffect(() => {
    if (!menuOpen) setPeeking(false);
  }, [menuOpen]);

  const hidden = !chromeVisible || peeking;
  return (
    <>
      <header
        className={`topnav topnav--reader-mobile mobile-reader-header grid grid-cols-[minmax(5.5rem,auto)_1fr_minmax(5.5rem,auto)] items-center gap-2 bg-[color-mix(in_srgb,var(--card)_82%,transparent)] px-2 pt-[env(safe-area-inset-top,0px)] backdrop-blur ${
          hidden ? "topnav--reader-hidden" : ""
        }`}
      >
        <button type="button" className="text-action flex items-center gap-1 px-2 py-2" aria-label="Back to library" onClick={backToLibrary}>
          <span aria-hidden="true">‹</span> Library
        </button>
        <p className="truncate text-center font-serif text-sm" aria-live="polite">
          {title}
        </p>
        <div className="flex justify-end">
          <button
            type="button"
            className="icon-button flex h-11 w-11 items-center justify-center"
            aria-label="More reading options"
            aria-expanded={menuOpen}
            onClick={() => (menuOpen ? closeSheet() : setMenuOpen(true))}
          >
            <FiMoreHorizontal size={20} aria-hidden="true" />
          </button>
        </div>
      </header>

      {menuOpen && (
        <>
          <button
            type="button"
            aria-label="Close reading options"
            className={`fixed inset-0 z-[60] transition-opacity ${menuView === "appearance" ? "bg-black/[0.18]" : "bg-black/35 backdrop-blur-[2px]"} ${
              peeking ? "pointer-events-none opacity-0" : ""
            }`}
            onClick={closeSheet}
          />
          <div
            role="dialog"
            aria-modal="true"
            aria-label="Reading options"
            className={`mobile-reader-menu fixed inset-x-0 bottom-0 z-[70] max-h-[calc(100vh-env(safe-area-inset-top,0px)-0.75rem)] overflow-y-auto rounded-t-[1.5rem] px-4 pb-[calc(env(safe-area-inset-bottom,0px)+1rem)] pt-2 transition-colors ${
              peeking ? "border-transparent bg-transparent shadow-none" : "border-t border-[var(--border)] bg-[var(--surface)] shadow-2xl"
            }`}
          >
            <div className="mx-auto mb-3 h-1 w-10 rounded-full bg-[var(--border)]" aria-hidden="true" />
            {menuView === "root" ? (
              <>
                <div className="mb-4 flex items-start justify-between gap-3">
                  <div className="min-w-0">
                    <p className="eyebrow text-[0.65rem] uppercase tracking-wider text-[var(--muted)]">Reading</p>
                    <p className="truncate font-serif">{title}</p>
                  </div>
                  <button type="button" className="icon-button touch-target" aria-label="Close reading options" onClick={closeSheet}>
                    <FiX size={18} aria-hidden="true" />
                  </button>
                </div>
                <div className="mb-4 grid grid-cols-3 gap-2">
                  <button
                    type="button"
                    className={SHEET_SHORTCUT}
                    onClick={() => {
                      setTocShown(true);
                      closeSheet();
                    }}
                  >
                    <FiList size={18} aria-hidden="true" /> Contents
                  </button>
                  <button type="button" className={SHEET_SHORTCUT} onClick={() => setMenuView("appearance")}>
                    <FiType size={18} aria-hidden="true" /> Appearance
                  </button>
                  <div className={`${SHEET_SHORTCUT} mobile-reader-menu__read-aloud`}>
                    <TtsPlayButton className="reader-read-aloud" onOpenControls={() => setMenuView("tts")} />
                    <span>Read Aloud</span>
                  </div>
                </div>
                <MenuItem onClick={openVoiceChat}>{voiceChatLabel}</MenuItem>
                <MenuItem
                  onClick={() => {
                    closeSheet();
                    shareSelection();
                  }}
                >
                  <FiShare size={14} aria-hidden="true" className="mr-2" /> Share Selection
                </MenuItem>
                <MenuItem onClick={openSettings}>
                  <FiSettings size={14} aria-hidden="true" className="mr-2" /> Reader Settings
                </MenuItem>
              </>
            ) : (
              <>
                <div className="mb-4 flex items-center justify-between gap-3">
                  <button type="button" className="icon-button touch-target" aria-label="Back to reading options" onClick={() => setMenuView("root")}>
                    <FiChevronLeft size={18} aria-hidden="true" />
                  </button>
                  <h2 className="text-sm font-semibold">{menuView === "appearance" ? "Typography" : "Read Aloud"}</h2>
                  <button type="button" className="icon-button touch-target" aria-label="Close reading options" onClick={closeSheet}>
                    <FiX size={18} aria-hidden="true" />
                  </button>
                </div>
                {menuView === "appearance" && <FontPanelContent onPeekChange={setPeeking} />}
                {menuView === "tts" && (
                  <div className="flex flex-col gap-4">
                    <StopReadAloudButton className="self-start" label />
                    <TtsControlsContent onClose={closeSheet} />
                  </div>
                )}
              </>
            )}
          </div>
        </>
      )}
    </>
  );
}
