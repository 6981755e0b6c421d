import "fake-indexeddb/auto";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { BookSessionMetadata } from "./bookSession";

// The read-aloud session and the library's hooks are the frame's neighbours:
// the tests drive them directly (read-aloud's status through its atom).
const harness = vi.hoisted(() => ({
  stop: null as unknown as Mock<(reason?: string) => Promise<void>>,
  setBookSession: null as unknown as Mock,
  importFilePath: null as unknown as Mock<(path: string, source: string) => Promise<void>>,
  onBookOpen: null as
    | null
    | ((bytes: Uint8Array, id: string, location?: string, metadata?: BookSessionMetadata) => Promise<void>),
  onBookImported: null as
    | null
    | ((id: string, bytes: Uint8Array, location?: string, metadata?: BookSessionMetadata) => void),
}));

vi.mock("../read-aloud/TtsSessionProvider", () => {
  const controls = () => ({
    stop: (reason?: string) => harness.stop(reason),
    setBookSession: harness.setBookSession,
    getListeningTotals: () => ({}),
    playPause: () => {},
    returnToReading: async () => {},
    currentBook: null,
    hasOpenBook: false,
    openReader: () => {},
  });
  return { useTtsSessionControls: controls, useTtsSession: () => ({ ...controls(), status: "idle" }) };
});

vi.mock("../library/useLibraryBooks", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../library/useLibraryBooks")>();
  return {
    ...actual,
    useLibraryBooks: (onBookOpen: typeof harness.onBookOpen) => {
      harness.onBookOpen = onBookOpen;
      return {
        books: [],
        isLoading: false,
        loadingBookId: null,
        deletingBookId: null,
        openBook: async () => {},
        deleteBook: async () => {},
        refresh: async () => {},
      };
    },
  };
});

vi.mock("../library/useBookImport", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../library/useBookImport")>();
  return {
    ...actual,
    useBookImport: ({ onBookImported }: { onBookImported: typeof harness.onBookImported }) => {
      harness.onBookImported = onBookImported;
      return { handleFileSelect: async () => {}, importFilePath: harness.importFilePath, isExternalOpenReady: true };
    },
  };
});

vi.mock("../library/useBookCache", () => {
  const cache = { addStarterBook: async () => {}, syncBooksToCloud: async () => {} };
  return { useBookCache: () => cache };
});

vi.mock("../reader/openBookBytes", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../reader/openBookBytes")>();
  return { ...actual, storeOpenBookBytes: vi.fn(actual.storeOpenBookBytes), clearOpenBookBytes: vi.fn(actual.clearOpenBookBytes) };
});

// The book view itself is the reader's; here a stand-in that names its key.
vi.mock("../reader/MainContent", () => ({
  MainContent: ({ openBookKey }: { openBookKey: string | null }) => <div data-testid="book-view">{openBookKey}</div>,
}));

const { AppContent } = await import("./AppContent");
const reader = { ...(await import("../reader/atoms")), ...(await import("../reader/openBookBytes")) };
const { selectedTabAtom, themeAtom } = await import("../settings/userSettings");
const { showLeftSidebarAtom, showRightSidebarAtom } = await import("../social/sidebar");
const readAloud = await import("../read-aloud/atoms");
const analytics = await import("../account/analytics");

type Handler = (event: { event: string; payload: unknown }) => void;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** The back end's side of the page: scripted command answers and events sent by hand. */
function fakeBridge(scripted: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    "plugin:store|load": () => 1,
    "plugin:store|get": () => [null, false],
    ...scripted,
  };
  const handlers = new Map<string, Set<Handler>>();
  const calls: [string, Record<string, unknown>][] = [];
  let pendingListen: Promise<void> | null = null;
  window.__OVREL_IPC__ = {
    invoke: async (cmd, args) => {
      calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
      const answer = answers[cmd];
      return answer ? answer((args ?? {}) as Record<string, unknown>) : null;
    },
    listen: async (event, handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      if (pendingListen) await pendingListen;
      return () => handlers.get(event)!.delete(handler);
    },
  };
  return {
    calls,
    commands: () => calls.map(([cmd]) => cmd),
    emit: (event: string, payload: unknown = null) => handlers.get(event)?.forEach((handler) => handler({ event, payload })),
    listeners: (event: string) => handlers.get(event)?.size ?? 0,
    /** Holds every subscription's answer until the returned function is called. */
    holdListen() {
      const gate = deferred<void>();
      pendingListen = gate.promise;
      return () => {
        pendingListen = null;
        gate.resolve();
      };
    },
  };
}

function renderApp(store = createStore()) {
  const view = render(
    <Provider store={store}>
      <AppContent />
    </Provider>,
  );
  return { store, ...view };
}

const settle = () => act(async () => {});
const bytes = (n: number) => new Uint8Array(n);

beforeEach(() => {
  harness.stop = vi.fn(async () => {});
  harness.setBookSession = vi.fn();
  harness.importFilePath = vi.fn(async () => {});
  vi.mocked(reader.storeOpenBookBytes).mockClear();
  vi.mocked(reader.clearOpenBookBytes).mockClear();
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1280 });
});

afterEach(() => {
  localStorage.clear();
  delete (window as { matchMedia?: unknown }).matchMedia;
});

describe("books opened from the system", () => {
  it("subscribe first, then declare the interface ready and import what was queued", async () => {
    const bridge = fakeBridge({ initialize_external_open_listener: () => ["/books/a.epub"] });
    renderApp();
    await settle();
    expect(bridge.commands().filter((cmd) => cmd.includes("external"))).toEqual(["initialize_external_open_listener"]);
    expect(bridge.listeners("external-epub-open")).toBe(1);
    expect(harness.importFilePath.mock.calls).toEqual([["/books/a.epub", "system"]]);
  });

  it("do not lose a launch whose event arrives while the ready call is still pending", async () => {
    const ready = deferred<string[]>();
    const bridge = fakeBridge({
      initialize_external_open_listener: () => ready.promise,
      take_pending_external_epub_paths: () => ["/books/second.epub"],
    });
    renderApp();
    await settle();
    await act(async () => bridge.emit("external-epub-open"));
    expect(bridge.commands()).toContain("take_pending_external_epub_paths");
    expect(harness.importFilePath.mock.calls).toEqual([["/books/second.epub", "system"]]);
    await act(async () => ready.resolve([]));
    expect(harness.importFilePath).toHaveBeenCalledTimes(1);
  });

  it("show the toast for a path that fails and still import the next one", async () => {
    fakeBridge({ initialize_external_open_listener: () => ["/books/bad.epub", "/books/good.epub"] });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    harness.importFilePath.mockImplementation(async (path: string) => {
      if (path.includes("bad")) throw new Error("not an EPUB");
    });
    renderApp();
    await settle();
    expect(harness.importFilePath.mock.calls).toEqual([
      ["/books/bad.epub", "system"],
      ["/books/good.epub", "system"],
    ]);
    expect(error).toHaveBeenCalledWith("Failed to import externally opened EPUB:", new Error("not an EPUB"));
    expect(screen.getByText("Failed to open EPUB from the system")).toBeInTheDocument();
  });

  it("import nothing once unmounted: a late answer, or the paths after the one in progress", async () => {
    const late = deferred<string[]>();
    fakeBridge({ initialize_external_open_listener: () => late.promise });
    const first = renderApp();
    await settle();
    first.unmount();
    await act(async () => late.resolve(["/books/a.epub"]));
    expect(harness.importFilePath).not.toHaveBeenCalled();

    const importing = deferred<void>();
    harness.importFilePath.mockImplementation(() => importing.promise);
    fakeBridge({ initialize_external_open_listener: () => ["/books/a.epub", "/books/b.epub"] });
    const second = renderApp();
    await settle();
    second.unmount();
    await act(async () => importing.resolve());
    expect(harness.importFilePath.mock.calls).toEqual([["/books/a.epub", "system"]]);
  });

  it("finish a batch with the newer import function when it changes midway", async () => {
    const first = deferred<void>();
    const older = harness.importFilePath;
    older.mockImplementation(() => first.promise);
    // Like the back end's queue: what it answers once is gone.
    const queued = ["/books/a.epub", "/books/b.epub"];
    fakeBridge({ initialize_external_open_listener: () => queued.splice(0) });
    const view = renderApp();
    await settle();
    expect(older.mock.calls).toEqual([["/books/a.epub", "system"]]);

    const newer = vi.fn(async () => {});
    harness.importFilePath = newer;
    view.rerender(
      <Provider store={view.store}>
        <AppContent />
      </Provider>,
    );
    await act(async () => first.resolve());
    expect(newer.mock.calls).toEqual([["/books/b.epub", "system"]]);
    expect(older).toHaveBeenCalledTimes(1);
  });

  it("end a subscription that completes after unmount without declaring the interface ready", async () => {
    const bridge = fakeBridge();
    const release = bridge.holdListen();
    const view = renderApp();
    await settle();
    view.unmount();
    await act(async () => release());
    expect(bridge.listeners("external-epub-open")).toBe(0);
    expect(bridge.commands()).not.toContain("initialize_external_open_listener");
  });

  it("log a failing queue read and show nothing", async () => {
    fakeBridge({
      initialize_external_open_listener: () => {
        throw "queue unavailable";
      },
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderApp();
    await settle();
    expect(error).toHaveBeenCalledWith("Failed to read pending EPUB paths:", "queue unavailable");
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("opening and closing books", () => {
  it("stop read-aloud and wait for it before a second book replaces the first, then free the first", async () => {
    fakeBridge();
    const { store } = renderApp();
    await settle();
    await act(() => harness.onBookOpen!(bytes(3), "first.epub", undefined, { title: "First", author: "A", coverUrl: null }));
    const firstKey = vi.mocked(reader.storeOpenBookBytes).mock.results[0].value as string;
    expect(reader.getOpenBookBytes(firstKey)).not.toBeNull();

    store.set(readAloud.ttsStatusAtom, "playing");
    const stopped = deferred<void>();
    harness.stop.mockImplementation(() => stopped.promise);
    let opened!: Promise<void>;
    act(() => {
      opened = harness.onBookOpen!(bytes(5), "second.epub", "epubcfi(/6/4)", { title: "Second", author: "B", coverUrl: null });
    });
    expect(harness.stop).toHaveBeenCalledWith("book_closed");
    expect(reader.storeOpenBookBytes).toHaveBeenCalledTimes(1);
    expect(store.get(reader.currentBookIdAtom)).toBe("first.epub");
    expect(reader.getOpenBookBytes(firstKey)).not.toBeNull();

    await act(async () => {
      stopped.resolve();
      await opened;
    });
    expect(reader.storeOpenBookBytes).toHaveBeenLastCalledWith("second.epub", bytes(5), null);
    expect(reader.getOpenBookBytes(firstKey)).toBeNull();
    expect(store.get(reader.currentBookIdAtom)).toBe("second.epub");
    expect(store.get(reader.readerVisibleAtom)).toBe(true);
    expect(harness.setBookSession).toHaveBeenLastCalledWith(
      { title: "Second", author: "B", coverUrl: null },
      true,
      expect.any(Function),
    );
  });

  it("go on with the open when the stop fails, and tell the user", async () => {
    fakeBridge();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { store } = renderApp();
    await settle();
    store.set(readAloud.ttsStatusAtom, "playing");
    harness.stop.mockRejectedValue(new Error("player stuck"));
    await act(() => harness.onBookOpen!(bytes(3), "book.epub"));
    expect(error).toHaveBeenCalledWith("Failed to stop read-aloud:", new Error("player stuck"));
    expect(screen.getByText("Couldn't stop reading aloud")).toBeInTheDocument();
    expect(store.get(reader.currentBookIdAtom)).toBe("book.epub");

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Back to library" })));
    expect(store.get(reader.currentBookIdAtom)).toBeUndefined();
    expect(store.get(reader.readerVisibleAtom)).toBe(false);
  });

  it("close without calling stop while read-aloud is idle, freeing the bytes", async () => {
    fakeBridge();
    const { store } = renderApp();
    await settle();
    await act(() => harness.onBookOpen!(bytes(3), "book.epub"));
    const key = vi.mocked(reader.storeOpenBookBytes).mock.results[0].value as string;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Back to library" })));
    expect(harness.stop).not.toHaveBeenCalled();
    expect(reader.getOpenBookBytes(key)).toBeNull();
    expect(store.get(reader.currentBookIdAtom)).toBeUndefined();
    expect(harness.setBookSession).toHaveBeenLastCalledWith(null, false, expect.any(Function));
  });

  it("select Library for an imported book, keep the tab for one opened from Home", async () => {
    fakeBridge();
    const { store } = renderApp();
    await settle();
    await act(() => harness.onBookOpen!(bytes(3), "home.epub"));
    expect(store.get(selectedTabAtom)).toBe("home");
    act(() => harness.onBookImported!("new.epub", bytes(4), undefined, { title: "New", author: "C", coverUrl: null }));
    expect(store.get(selectedTabAtom)).toBe("library");
    expect(store.get(reader.currentBookIdAtom)).toBe("new.epub");
    expect(store.get(reader.readerVisibleAtom)).toBe(true);
  });

  it("hide the reader on Meta+, and bring the same book back with Back to Book", async () => {
    fakeBridge();
    const { store } = renderApp();
    await settle();
    await act(() => harness.onBookOpen!(bytes(3), "book.epub", "epubcfi(/6/2)"));
    act(() => {
      fireEvent.keyDown(document, { key: ",", metaKey: true });
    });
    expect(store.get(selectedTabAtom)).toBe("settings");
    expect(store.get(reader.readerVisibleAtom)).toBe(false);
    expect(store.get(reader.currentBookIdAtom)).toBe("book.epub");
    fireEvent.click(screen.getByRole("button", { name: "Back to Book" }));
    expect(store.get(reader.readerVisibleAtom)).toBe(true);
    expect(reader.clearOpenBookBytes).not.toHaveBeenCalled();
  });
});

describe("application-wide effects", () => {
  it("relay voice download progress into the download atoms", async () => {
    const bridge = fakeBridge();
    const { store } = renderApp();
    await settle();
    const send = (status: string) =>
      act(() => bridge.emit("tts-download-progress", { file: "m", downloaded: 1, total: 2, percent: 50, status }));

    send("downloading");
    expect(store.get(readAloud.isTtsModelDownloadActiveAtom)).toBe(true);
    store.set(readAloud.isTtsDownloadingAtom, true);
    store.set(readAloud.ttsPendingPlayAfterDownloadAtom, true);
    send("ready");
    expect(store.get(readAloud.ttsDownloadProgressAtom)?.status).toBe("ready");
    expect(store.get(readAloud.isTtsModelDownloadActiveAtom)).toBe(false);
    expect(store.get(readAloud.isTtsDownloadingAtom)).toBe(false);
    expect(store.get(readAloud.ttsPendingPlayAfterDownloadAtom)).toBe(true);
    send("error");
    expect(store.get(readAloud.ttsPendingPlayAfterDownloadAtom)).toBe(false);
  });

  it("follow the theme setting and, while it is system, the system's scheme, in the page and the title bar", async () => {
    let dark = false;
    const listeners = new Set<(event: { matches: boolean }) => void>();
    window.matchMedia = (query) =>
      ({
        get matches() {
          return dark;
        },
        media: query,
        addEventListener: (_: string, listener: (event: { matches: boolean }) => void) => listeners.add(listener),
        removeEventListener: (_: string, listener: (event: { matches: boolean }) => void) => listeners.delete(listener),
      }) as unknown as MediaQueryList;
    const bridge = fakeBridge();
    const store = createStore();
    store.set(themeAtom, "system");
    renderApp(store);
    await settle();
    const titleBar = () => bridge.calls.filter(([cmd]) => cmd === "set_titlebar_theme").map(([, args]) => args.dark);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(titleBar()).toEqual([false]);

    dark = true;
    await act(async () => listeners.forEach((listener) => listener({ matches: true })));
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(titleBar()).toEqual([false, true]);

    act(() => store.set(themeAtom, "light"));
    await settle();
    expect(listeners.size).toBe(0);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    act(() => store.set(themeAtom, "dark"));
    await settle();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(titleBar()).toEqual([false, true, false, true]);
  });

  it("send read-aloud's analytics with the current voice set-up", async () => {
    fakeBridge();
    const track = vi.spyOn(analytics, "trackEvent").mockImplementation(() => {});
    localStorage.setItem("ttsSettings", JSON.stringify({ modelId: "kitten_mini_en_v0_8", speakerId: 5, readAloudSpeed: 1.5 }));
    localStorage.setItem("ttsRenderSpeed", JSON.stringify({ kitten_mini_en_v0_8: 0.4321 }));
    const { store } = renderApp();
    await settle();
    for (const status of ["buffering", "playing", "idle"] as const) act(() => store.set(readAloud.ttsStatusAtom, status));
    const setup = { engine: "downloaded", model: "kitten_mini_en_v0_8", playbackRate: 1.5, speaker: 5, renderSpeed: 0.43 };
    expect(track.mock.calls.filter(([name]) => name.startsWith("read_aloud_") && name !== "read_aloud_played")).toEqual([
      ["read_aloud_first_audio", { waitSeconds: expect.any(Number), ...setup }],
      ["read_aloud_stopped", expect.objectContaining({ reason: "stopped", gotAudio: true, ...setup })],
    ]);
  });

  it("hide both remembered side bars on entering a narrow window, and again after widening and narrowing", async () => {
    fakeBridge();
    localStorage.setItem("showLeftSidebar", "true");
    localStorage.setItem("showRightSidebar", "true");
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 800 });
    const store = createStore();
    renderApp(store);
    await settle();
    expect([store.get(showLeftSidebarAtom), store.get(showRightSidebarAtom)]).toEqual([false, false]);

    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1280 });
    act(() => window.dispatchEvent(new Event("resize")));
    act(() => {
      store.set(showLeftSidebarAtom, true);
      store.set(showRightSidebarAtom, true);
    });
    expect([store.get(showLeftSidebarAtom), store.get(showRightSidebarAtom)]).toEqual([true, true]);
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 800 });
    act(() => window.dispatchEvent(new Event("resize")));
    expect([store.get(showLeftSidebarAtom), store.get(showRightSidebarAtom)]).toEqual([false, false]);
  });
});
