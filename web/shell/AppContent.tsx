// Wires the interface together: the open-book session, the library layer and
// the reader layer stacked on each other, the application-wide effects (books
// opened from the system, the starter book, cloud sync, read-aloud hand-over,
// download progress, the settings shortcut, the theme) and the overlays.
import { useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { IoArrowBack, IoClose } from "react-icons/io5";
import { useTtsSessionControls, type TtsSessionControls } from "../read-aloud/TtsSessionProvider";
import { resolvedThemeAtom, selectedTabAtom, themeAtom } from "../settings/userSettings";
import { AppShell } from "./AppShell";
import type { BookSessionMetadata, BookSessionMetadataUpdate } from "./bookSession";
import { invoke, listen, subscribe } from "./commands";
import { isOnlineAtom } from "./connectivity";
import { reportError } from "./crashReporter";
import { type AccountRow } from "../account/account";
import { setAnalyticsAccountState } from "../account/analytics";
import { db } from "../account/db";
import { Login } from "../account/Login";
import { useKeyboardInset } from "./keyboardInset";
import { useTrackSafeAreaLayout } from "./layout";
import { LeftSidebar } from "./LeftSidebar";
import { LoadingActivityTray } from "./loadingActivities";
import { useBookCache } from "../library/useBookCache";
import { useBookImport } from "../library/useBookImport";
import { shareParsedBytes } from "../library/sharedEpub";
import { readAloudSetup, useReadAloudMetrics } from "../read-aloud/readAloudMetrics";
import { resolveTtsEngine, ttsPlaybackRateAtom, ttsSettingsAtom, ttsSpeakerIdAtom } from "../read-aloud/settings";
import {
  isTtsDownloadingAtom,
  isTtsModelDownloadActiveAtom,
  ttsDownloadProgressAtom,
  ttsPendingPlayAfterDownloadAtom,
  ttsRenderSpeedAtom,
  ttsStatusAtom,
  type TtsDownloadProgress,
} from "../read-aloud/atoms";
import { useKeepDownloadedTtsModel } from "../read-aloud/voicePreview";
import { useReadingMetrics, type ReadingMetricsInput } from "../history/useReadingMetrics";
import {
  currentBookIdAtom,
  foliateViewAtom,
  isReadingBookAtom,
  readerVisibleAtom,
  showTocPanelAtom,
} from "../reader/atoms";
import { loadFoliate } from "../reader/foliate";
import { MainContent } from "../reader/MainContent";
import { clearOpenBookBytes, storeOpenBookBytes } from "../reader/openBookBytes";
import { TocPanel } from "../reader/TocPanel";
import { addSystemThemeListener, getSystemTheme, preloadTypographySettings } from "../reader/typography";
import { useReadingPositionSaver } from "./readingPosition";
import { TopNavigation } from "./TopNavigation";
import { SelectionContextMenu } from "../reader/SelectionContextMenu";
import { ReactionClipModal } from "../share/ReactionClipModal";
import { mergeBookSessionMetadata } from "../share/bookDetails";
import { UpdaterBootstrap, UpdateStatusBanner } from "./updates";
import {
  currentSidebarAppAtom,
  RightSidebar,
  showLeftSidebarAtom,
  showRightSidebarAtom,
  SidebarOverlay,
} from "../social/sidebar";
import { currentRoomIdAtom, useIncomingVoiceInvites, useVoiceDeepLink, VoiceJoinPrompt } from "../social/voice";
import {
  isSessionBookOpenedAtom,
  isVoiceFollowerAtom,
  leaderFocalCfiAtom,
  sessionBookDataAtom,
  sessionBookMetadataAtom,
} from "../social/together";
import { useIsMobile, useIsMobilePlatform } from "./device";
import { markStartup } from "./startupMarks";
import { ToastContainer, useToast } from "./toasts";
import { useWebviewHealth } from "./webviewHealth";

export const EXTERNAL_EPUB_OPEN_EVENT = "external-epub-open";
export const TTS_DOWNLOAD_PROGRESS_EVENT = "tts-download-progress";
export const EXTERNAL_OPEN_FAILED_TOAST = "Failed to open EPUB from the system";
export const READ_ALOUD_STOP_FAILED_TOAST = "Couldn't stop reading aloud";

/** The position handed to the book view: a CFI once known, 0 when there is none. */
export type ReaderLocation = string | number;

export type BookBytes = ArrayBuffer | Uint8Array;

const preloadReader = () => {
  void loadFoliate().catch(() => {});
  preloadTypographySettings();
};

function applyTheme(dark: boolean): void {
  document.documentElement.classList.toggle("dark", dark);
  invoke("set_titlebar_theme", { dark }).catch(() => {});
}

/**
 * Books named on the command line or by a second launch. The subscription
 * comes first, so a launch between the two steps is never missed; then the
 * ready call declares the interface ready and answers what is queued so far.
 * Paths are imported one after another, also across answers. A path taken
 * from the queue is imported while the component is mounted, even when the
 * import function changed meanwhile (it would be lost otherwise); after
 * unmount nothing is imported.
 */
function useExternalOpen(
  ready: boolean,
  importFilePath: (path: string, source: "system") => Promise<unknown>,
  showError: (message: string) => void,
): void {
  const mounted = useRef(true);
  const latest = useRef({ importFilePath, showError });
  latest.current = { importFilePath, showError };
  const imports = useRef(Promise.resolve());
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!ready) return;
    let subscribed = true;
    let unlisten: (() => void) | null = null;

    const importPaths = (paths: unknown) => {
      if (!mounted.current || !Array.isArray(paths) || paths.length === 0) return;
      markStartup("launch-paths-received");
      imports.current = imports.current.then(async () => {
        for (const path of paths) {
          if (!mounted.current) return;
          try {
            await latest.current.importFilePath(String(path), "system");
          } catch (error) {
            console.error("Failed to import externally opened EPUB:", error);
            if (mounted.current) latest.current.showError(EXTERNAL_OPEN_FAILED_TOAST);
          }
        }
      });
    };
    const takePaths = (command: string) =>
      invoke<string[]>(command).then(importPaths, (error: unknown) =>
        console.error("Failed to read pending EPUB paths:", error),
      );

    listen(EXTERNAL_EPUB_OPEN_EVENT, () => {
      if (subscribed) void takePaths("take_pending_external_epub_paths");
    }).then(
      (fn) => {
        if (!subscribed) return fn();
        unlisten = fn;
        if (!mounted.current) return;
        markStartup("external-open-ready");
        void takePaths("initialize_external_open_listener");
      },
      (error: unknown) => console.error("Failed to listen for opened EPUB files:", error),
    );
    return () => {
      subscribed = false;
      unlisten?.();
      unlisten = null;
    };
  }, [ready, importFilePath]);
}

/** Keeps the download atoms in step with the back end's voice-model download events. */
function useDownloadProgressRelay(): void {
  const store = useStore();
  useEffect(
    () =>
      subscribe<TtsDownloadProgress>(
        TTS_DOWNLOAD_PROGRESS_EVENT,
        ({ payload }) => {
          store.set(ttsDownloadProgressAtom, payload);
          const status = payload?.status;
          if (status === "downloading" || status === "extracting") {
            store.set(isTtsModelDownloadActiveAtom, true);
          } else if (status === "ready" || status === "cancelled" || status === "error") {
            store.set(isTtsModelDownloadActiveAtom, false);
            store.set(isTtsDownloadingAtom, false);
            if (status !== "ready") store.set(ttsPendingPlayAfterDownloadAtom, false);
          }
        },
        (error) => console.error("Failed to listen for voice download progress:", error),
      ),
    [store],
  );
}

/** The page's dark class and the window's title bar follow the theme, and the system's scheme while it is "system". */
function useThemeFollowing(): void {
  const theme = useAtomValue(themeAtom);
  const resolvedTheme = useAtomValue(resolvedThemeAtom);
  // Before paint, so a dark page never flashes light. Also on every change of
  // the setting: after the system's scheme moved the page, the resolved value
  // may come back unchanged.
  useLayoutEffect(() => applyTheme(resolvedTheme === "dark"), [theme, resolvedTheme]);
  const followsSystem = theme !== "light" && theme !== "dark";
  useEffect(() => {
    if (!followsSystem) return;
    return addSystemThemeListener(() => applyTheme(getSystemTheme() === "dark"));
  }, [followsSystem]);
}

/** Left and right side bars share a narrow window: one at a time, and none on entering it. */
function useSidebarFlags(narrow: boolean) {
  const [showLeft, setShowLeft] = useAtom(showLeftSidebarAtom);
  const [showRight, setShowRight] = useAtom(showRightSidebarAtom);

  const toggleLeft = useCallback(() => {
    const next = !showLeft;
    setShowLeft(next);
    if (next && narrow) setShowRight(false);
  }, [showLeft, narrow, setShowLeft, setShowRight]);
  const toggleRight = useCallback(() => {
    const next = !showRight;
    setShowRight(next);
    if (next && narrow) setShowLeft(false);
  }, [showRight, narrow, setShowLeft, setShowRight]);

  const wasNarrow = useRef(false);
  useEffect(() => {
    if (narrow && !wasNarrow.current) {
      setShowLeft(false);
      setShowRight(false);
    }
    wasNarrow.current = narrow;
  }, [narrow, setShowLeft, setShowRight]);
  useEffect(() => {
    if (narrow && showLeft && showRight) setShowLeft(false);
  }, [narrow, showLeft, showRight, setShowLeft]);

  return { showLeft, showRight, setShowLeft, setShowRight, toggleLeft, toggleRight };
}

/**
 * The reading metrics, in a component of their own: they follow read-aloud's
 * status, which changes on every start, and the whole interface below
 * AppContent would render again with it.
 */
function ReadingMetrics(input: Omit<ReadingMetricsInput, "playbackStatus">): null {
  const playbackStatus = useAtomValue(ttsStatusAtom);
  useReadingMetrics({ ...input, playbackStatus });
  return null;
}

/**
 * Read-aloud's usage analytics with the current voice set-up, in a component
 * of their own for the same reason as the reading metrics: the status and
 * the measured render speeds change while reading goes on.
 */
function ReadAloudMetrics(): null {
  const settings = useAtomValue(ttsSettingsAtom);
  const engine = resolveTtsEngine(settings, useIsMobilePlatform());
  const playbackRate = useAtomValue(ttsPlaybackRateAtom);
  const speakerId = useAtomValue(ttsSpeakerIdAtom);
  const renderSpeeds = useAtomValue(ttsRenderSpeedAtom);
  useReadAloudMetrics(readAloudSetup({ engine, modelId: settings.modelId, playbackRate, speakerId, renderSpeeds }));
  return null;
}

export function AppContent() {
  useTrackSafeAreaLayout();
  useEffect(() => markStartup("first-render"), []);

  const store = useStore();
  const session = useTtsSessionControls();
  const sessionRef = useRef<TtsSessionControls>(session);
  sessionRef.current = session;
  const { user, isLoading: authLoading } = db.useAuth();
  const userId = user?.id;
  const userRef = useRef(user);
  userRef.current = user;
  const { addToast } = useToast();
  const narrow = useIsMobile();
  const online = useAtomValue(isOnlineAtom);

  const [location, setLocation] = useState<ReaderLocation>(0);
  const [openBookKey, setOpenBookKey] = useState<string | null>(null);
  const openBookKeyRef = useRef<string | null>(null);
  const [bookMetadata, setBookMetadata] = useState<BookSessionMetadata | null>(null);

  const view = useAtomValue(foliateViewAtom);
  const [currentBookId, setCurrentBookId] = useAtom(currentBookIdAtom);
  const [readerVisible, setReaderVisible] = useAtom(readerVisibleAtom);
  const [showTocPanel, setShowTocPanel] = useAtom(showTocPanelAtom);
  const isReadingBook = useAtomValue(isReadingBookAtom);
  const [sidebarApp, setSidebarApp] = useAtom(currentSidebarAppAtom);
  const setSelectedTab = useSetAtom(selectedTabAtom);
  const sidebars = useSidebarFlags(narrow);

  const roomId = useAtomValue(currentRoomIdAtom);
  const isVoiceFollower = useAtomValue(isVoiceFollowerAtom);
  const sessionBookData = useAtomValue(sessionBookDataAtom);
  const sessionBookMetadata = useAtomValue(sessionBookMetadataAtom);
  const leaderFocalCfi = useAtomValue(leaderFocalCfiAtom);
  const setSessionBookOpened = useSetAtom(isSessionBookOpenedAtom);

  const contentKey = bookMetadata?.contentKey;
  useVoiceDeepLink();
  useWebviewHealth();
  useKeepDownloadedTtsModel();
  useIncomingVoiceInvites(user?.email);

  const showError = useCallback((message: string) => addToast(message, "error"), [addToast]);

  /**
   * Stops read-aloud before a book changes. A stop that fails must not leave
   * the user unable to open or close books: it is logged, reported and shown,
   * and the caller goes on.
   */
  const stopReadAloud = useCallback(
    async (reason: "book_closed" | "account_changed") => {
      const current = sessionRef.current;
      if (store.get(ttsStatusAtom) === "idle") return;
      try {
        await current.stop(reason);
      } catch (error) {
        console.error("Failed to stop read-aloud:", error);
        reportError(error);
        showError(READ_ALOUD_STOP_FAILED_TOAST);
      }
    },
    [showError, store],
  );

  /**
   * Puts the bytes in the open-book map under a fresh key (with the import's
   * parse of them, when there is one) and frees the previous key's bytes.
   */
  const replaceOpenBook = useCallback((bookId: string, bytes: BookBytes) => {
    const key = storeOpenBookBytes(bookId, bytes, bytes instanceof Uint8Array ? shareParsedBytes(bytes) : null);
    const previous = openBookKeyRef.current;
    if (previous) clearOpenBookBytes(previous);
    openBookKeyRef.current = key;
    setOpenBookKey(key);
  }, []);

  const onBookOpen = useCallback(
    async (bytes: BookBytes, bookId: string, bookLocation?: string | null, metadata?: BookSessionMetadata | null) => {
      await stopReadAloud("book_closed");
      replaceOpenBook(bookId, bytes);
      setCurrentBookId(bookId);
      setBookMetadata(metadata ?? null);
      setReaderVisible(true);
      setLocation(bookLocation || 0);
    },
    [stopReadAloud, replaceOpenBook, setCurrentBookId, setReaderVisible],
  );

  const onBookImported = useCallback(
    (bookId: string, bytes: BookBytes, bookLocation?: string | null, metadata?: BookSessionMetadata | null) => {
      void stopReadAloud("book_closed");
      setCurrentBookId(bookId);
      replaceOpenBook(bookId, bytes);
      setBookMetadata(metadata ?? null);
      setLocation(bookLocation || 0);
      setSelectedTab("library");
      setReaderVisible(true);
    },
    [stopReadAloud, replaceOpenBook, setCurrentBookId, setSelectedTab, setReaderVisible],
  );

  const { handleFileSelect, importFilePath, isExternalOpenReady } = useBookImport({
    onBookImported,
    // The book opens once it is read: its engine and settings load meanwhile.
    onFileSelected: preloadReader,
  });
  useKeyboardInset();
  useReadingPositionSaver({
    location,
    bookId: currentBookId,
    userId,
    online,
    readerVisible,
    bookMetadata,
  });

  const closeBook = useCallback(async () => {
    await stopReadAloud("book_closed");
    const key = openBookKeyRef.current;
    if (key) clearOpenBookBytes(key);
    openBookKeyRef.current = null;
    setOpenBookKey(null);
    setCurrentBookId(undefined);
    setBookMetadata(null);
    setReaderVisible(false);
    setLocation(0);
  }, [stopReadAloud, setCurrentBookId, setReaderVisible]);

  const showReader = useCallback(() => setReaderVisible(true), [setReaderVisible]);

  const onMetadataChange = useCallback(
    (update: BookSessionMetadataUpdate) => setBookMetadata((previous) => mergeBookSessionMetadata(previous, update)),
    [],
  );

  // The book view reports positions while it renders; they are taken after it.
  const locationChanged = useCallback((cfi: string) => {
    setTimeout(() => setLocation(cfi), 0);
  }, []);

  // A voice room's shared book, opened while this reader follows the leader.
  const openedSharedBook = useRef<BookBytes | null>(null);
  useEffect(() => {
    if (!roomId || !isVoiceFollower) {
      if (openedSharedBook.current) {
        openedSharedBook.current = null;
        setSessionBookOpened(false);
      }
      return;
    }
    if (!sessionBookData || sessionBookData === openedSharedBook.current) return;
    openedSharedBook.current = sessionBookData;
    void onBookOpen(sessionBookData, sessionBookMetadata?.bookId || `session-${roomId}`, leaderFocalCfi, {
      title: sessionBookMetadata?.title || "Shared book",
      author: sessionBookMetadata?.author || "Read Together",
      coverUrl: null,
    });
    setSessionBookOpened(true);
  }, [roomId, isVoiceFollower, sessionBookData, sessionBookMetadata, leaderFocalCfi, onBookOpen, setSessionBookOpened]);

  const hasOpenBook = openBookKey !== null;
  const { setBookSession } = session;
  useEffect(() => {
    setBookSession(bookMetadata, hasOpenBook, showReader);
  }, [setBookSession, bookMetadata, hasOpenBook, showReader]);

  const lastUserId = useRef(userId);
  useEffect(() => {
    if (userId === lastUserId.current) return;
    lastUserId.current = userId;
    void stopReadAloud("account_changed");
  }, [userId, stopReadAloud]);

  useDownloadProgressRelay();
  useExternalOpen(isExternalOpenReady, importFilePath, showError);

  const { addStarterBook, syncBooksToCloud } = useBookCache();
  useEffect(() => {
    if (authLoading) return;
    addStarterBook(Boolean(userRef.current)).catch((error: unknown) => {
      console.error("Failed to add starter book:", error);
      reportError(error);
    });
  }, [authLoading, userId, addStarterBook]);

  useEffect(() => {
    const current = userRef.current;
    if (!online || !current) return;
    syncBooksToCloud(current).catch((error: unknown) => console.error("Failed to sync books to cloud:", error));
  }, [online, userId, syncBooksToCloud]);

  const account = db.useQuery(
    userId ? { accounts: { $: { where: { userId } } } } : null,
  );
  const accountLoading = Boolean(userId) && account.isLoading;
  const excludeFromAnalytics = (account.data?.accounts?.[0] as AccountRow | undefined)?.excludeFromAnalytics ?? false;
  const email = user?.email ?? undefined;
  useEffect(() => {
    if (authLoading || accountLoading) return;
    setAnalyticsAccountState(Boolean(userId), excludeFromAnalytics, userId, email);
  }, [authLoading, accountLoading, userId, excludeFromAnalytics, email]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!event.metaKey || event.key !== ",") return;
      event.preventDefault();
      setSelectedTab("settings");
      setReaderVisible(false);
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => document.removeEventListener("keydown", onKeyDown, true);
  }, [setSelectedTab, setReaderVisible]);

  useThemeFollowing();

  const hidden = "invisible pointer-events-none";
  const closeToc = () => setShowTocPanel(false);

  return (
    <>
      <ReadingMetrics
        view={view}
        location={location}
        readerVisible={readerVisible}
        getListeningTotals={session.getListeningTotals}
        historyBook={contentKey ? { contentKey, title: bookMetadata?.title ?? "", author: bookMetadata?.author ?? "" } : null}
        historyOwner={userId ?? ""}
      />
      <ReadAloudMetrics />
      <UpdaterBootstrap />
      <UpdateStatusBanner />
      <div className="relative h-svh w-full overflow-hidden bg-app text-app select-none">
        <div className={`absolute inset-0 ${readerVisible ? hidden : ""}`} aria-hidden={readerVisible || undefined}>
          <AppShell onBookOpen={onBookOpen} onImport={handleFileSelect} />
        </div>
        {openBookKey && (
          <div
            className={`reader-layer absolute inset-0 flex flex-col bg-app ${readerVisible ? "" : hidden}`}
            aria-hidden={!readerVisible || undefined}
          >
            <TopNavigation
              showLeftSidebar={sidebars.showLeft}
              showRightSidebar={sidebars.showRight}
              onToggleLeftSidebar={sidebars.toggleLeft}
              onToggleRightSidebar={sidebars.toggleRight}
              onCloseEpub={() => void closeBook()}
              bookMetadata={bookMetadata}
            />
            <div className="flex min-h-0 flex-1">
              {!narrow && <LeftSidebar visible={sidebars.showLeft} />}
              {!narrow && isReadingBook && (
                <div
                  className={`shrink-0 overflow-hidden ${showTocPanel ? "border-r border-[var(--border)]" : ""}`}
                  style={{ width: showTocPanel ? 288 : 0 }}
                >
                  {showTocPanel && <TocPanel onClose={closeToc} />}
                </div>
              )}
              <MainContent
                location={location}
                locationChanged={locationChanged}
                openBookKey={openBookKey}
                onMetadataChange={onMetadataChange}
              />
              {!narrow && (
                <RightSidebar
                  visible={sidebars.showRight}
                  currentApp={sidebarApp}
                  onAppChange={setSidebarApp}
                  hasOpenBook
                  onLocationChange={setLocation}
                />
              )}
            </div>
            {narrow && sidebars.showLeft && (
              <SidebarOverlay side="left" onClose={() => sidebars.setShowLeft(false)}>
                <LeftSidebar visible />
              </SidebarOverlay>
            )}
            {narrow && sidebars.showRight && (
              <SidebarOverlay side="right" onClose={() => sidebars.setShowRight(false)}>
                <RightSidebar
                  visible
                  currentApp={sidebarApp}
                  onAppChange={setSidebarApp}
                  hasOpenBook
                  onLocationChange={setLocation}
                />
              </SidebarOverlay>
            )}
            {narrow && isReadingBook && showTocPanel && (
              <SidebarOverlay side="left" onClose={closeToc}>
                <TocPanel onClose={closeToc} />
              </SidebarOverlay>
            )}
          </div>
        )}
        {currentBookId && !readerVisible && !narrow && (
          <div className="back-to-book">
            <button type="button" className="back-to-book__resume" onClick={showReader}>
              <IoArrowBack aria-hidden="true" />
              Back to Book
            </button>
            <button type="button" className="back-to-book__close" aria-label="Close book" title="Close book" onClick={() => void closeBook()}>
              <IoClose aria-hidden="true" />
            </button>
          </div>
        )}
      </div>
      <Login />
      <LoadingActivityTray />
      <ToastContainer />
      <VoiceJoinPrompt />
      <ReactionClipModal />
      <SelectionContextMenu />
    </>
  );
}
