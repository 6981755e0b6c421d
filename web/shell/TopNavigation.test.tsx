import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { freshStore } from "../test/jotai";

vi.mock("../read-aloud/TtsSessionProvider", () => {
  const session = {
    status: "idle",
    stop: async () => {},
    playPause: async () => {},
    returnToReading: async () => {},
    getListeningTotals: () => ({}),
    currentBook: { title: "Moby-Dick", author: "Herman Melville", coverUrl: null },
    hasOpenBook: true,
    openReader: () => {},
    setBookSession: () => {},
  };
  return { useTtsSession: () => session, useTtsSessionControls: () => session };
});

const { TopNavigation, displayBook } = await import("./TopNavigation");
const { ToastContainer } = await import("./toasts");
const reader = await import("../reader/atoms");
const { lastTextSelectionAtom } = await import("../reader/selectionMenu");
const { reactionClipSessionAtom } = await import("../share/atoms");
const { currentSidebarAppAtom, showRightSidebarAtom } = await import("../social/sidebar");
const { currentRoomIdAtom } = await import("../social/voice/atoms");

const setWidth = (width: number) => Object.defineProperty(window, "innerWidth", { configurable: true, value: width });

function renderBar(width: number) {
  setWidth(width);
  installFakeBridge({ commands: { check_tts_models: () => true } });
  const { store, wrapper } = freshStore();
  store.set(reader.currentBookIdAtom, "moby.epub");
  store.set(reader.readerVisibleAtom, true);
  store.set(showRightSidebarAtom, false);
  store.set(currentSidebarAppAtom, "chat");
  const Wrapper = wrapper as (props: { children: ReactNode }) => JSX.Element;
  const view = render(
    <Wrapper>
      <TopNavigation
        showLeftSidebar={false}
        showRightSidebar={store.get(showRightSidebarAtom)}
        onToggleLeftSidebar={() => {}}
        onToggleRightSidebar={() => {}}
        onCloseEpub={() => {}}
        bookMetadata={{ title: "Moby-Dick", author: "Herman Melville", coverUrl: null }}
      />
      <ToastContainer />
    </Wrapper>,
  );
  return { store, ...view };
}

/** Opens the "more" menu (wide) or the sheet (narrow), where the reader's actions are. */
function openActions(width: number) {
  fireEvent.click(screen.getByRole("button", { name: "More reading options" }));
  return within(screen.getByRole("dialog", { name: width >= 1024 ? "More reading options" : "Reading options" }));
}

beforeEach(() => localStorage.clear());

describe.each([
  ["the wide more menu", 1280],
  ["the narrow sheet", 800],
])("%s", (_, width) => {
  it("shares the last selection of the open book, with its place, and closes", () => {
    const { store } = renderBar(width);
    act(() => store.set(lastTextSelectionAtom, { text: "Call me Ishmael.", cfi: "epubcfi(/6/4!/4/2,/1:0,/1:16)", bookId: "moby.epub" }));
    fireEvent.click(openActions(width).getByRole("button", { name: /Share Selection/ }));
    expect(store.get(reactionClipSessionAtom)).toEqual({
      quote: "Call me Ishmael.",
      title: "Moby-Dick",
      author: "Herman Melville",
      coverUrl: null,
      cfi: "epubcfi(/6/4!/4/2,/1:0,/1:16)",
      dark: true,
    });
    expect(screen.queryByRole("dialog", { name: /More reading options|Reading options/ })).toBeNull();
  });

  it.each([
    ["no selection", null],
    ["a blank one", { text: "   ", bookId: "moby.epub" }],
    ["one from another book", { text: "It was a dark and stormy night.", bookId: "other.epub" }],
  ])("with %s, asks for one and opens nothing", (_, selection) => {
    const { store } = renderBar(width);
    act(() => store.set(lastTextSelectionAtom, selection));
    fireEvent.click(openActions(width).getByRole("button", { name: /Share Selection/ }));
    expect(store.get(reactionClipSessionAtom)).toBeNull();
    expect(screen.getByText("Select a line in the book first, then tap Share")).toBeInTheDocument();
  });

  it("opens the voice chat in the side bar, also when the side bar is already shown", () => {
    const { store } = renderBar(width);
    fireEvent.click(openActions(width).getByRole("button", { name: "Start Voice Chat" }));
    expect([store.get(showRightSidebarAtom), store.get(currentSidebarAppAtom)]).toEqual([true, "voicechat"]);
    expect(screen.queryByRole("dialog", { name: /More reading options|Reading options/ })).toBeNull();

    act(() => store.set(currentSidebarAppAtom, "chat"));
    act(() => store.set(currentRoomIdAtom, "room-1"));
    fireEvent.click(openActions(width).getByRole("button", { name: "Open Voice Chat" }));
    expect([store.get(showRightSidebarAtom), store.get(currentSidebarAppAtom)]).toEqual([true, "voicechat"]);
  });
});

describe("the narrow sheet", () => {
  it("has Contents, Appearance and the read-aloud cell, whose controls open the read-aloud view", async () => {
    const { store } = renderBar(800);
    const sheet = openActions(800);
    expect(sheet.getByRole("button", { name: "Contents" })).toBeInTheDocument();
    expect(sheet.getByRole("button", { name: "Appearance" })).toBeInTheDocument();
    expect(sheet.getByRole("button", { name: "Read aloud" })).toBeInTheDocument();
    expect(sheet.getByText("Read Aloud")).toBeInTheDocument();
    fireEvent.click(sheet.getByRole("button", { name: "TTS controls" }));
    expect(store.get(reader.mobileReaderMenuViewAtom)).toBe("tts");
    const view = within(screen.getByRole("dialog", { name: "Reading options" }));
    expect(view.getByRole("heading", { name: "Read Aloud" })).toBeInTheDocument();
    expect(view.getByRole("radiogroup", { name: "Reading speed" })).toBeInTheDocument();
  });
});

describe("the book in the bar", () => {
  const row = { title: "Dune", cover: { url: "https://files.example/dune.jpg" } };
  it.each([
    [{ title: "Emma", coverUrl: "blob:emma" }, row, { title: "Emma", cover: "blob:emma" }],
    [{ title: "  ", coverUrl: null }, row, { title: "Dune", cover: "https://files.example/dune.jpg" }],
    [null, row, { title: "Dune", cover: "https://files.example/dune.jpg" }],
    [null, null, { title: "Current book", cover: null }],
    [{ title: "", coverUrl: null }, { title: " ", cover: null }, { title: "Current book", cover: null }],
  ])("metadata %j and cloud row %j show %j", (metadata, cloudRow, shown) => {
    expect(displayBook(metadata, cloudRow, "Current book")).toEqual(shown);
  });
});

describe("the online flag", () => {
  it("follows the connectivity probe while a book is open", async () => {
    const fetchMock = vi.fn(async () => {
      throw new TypeError("Load failed");
    });
    vi.stubGlobal("fetch", fetchMock);
    try {
      const { store } = renderBar(1280);
      await screen.findByTitle("Offline");
      expect(fetchMock).toHaveBeenCalledWith(expect.stringContaining("/generate_204"), expect.objectContaining({ method: "HEAD" }));
      // Closing the book unmounts the probe: no request follows.
      act(() => store.set(reader.readerVisibleAtom, false));
      const calls = fetchMock.mock.calls.length;
      await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
      expect(fetchMock.mock.calls.length).toBe(calls);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
