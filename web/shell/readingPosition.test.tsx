import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as analytics from "../account/analytics";
import { Provider } from "jotai";
import { createStore } from "jotai";
import type { ReactNode } from "react";
import { ttsStatusAtom } from "../read-aloud/atoms";
import { readingBuddySettingsAtom } from "../settings/userSettings";
import {
  READING_ACTIVITY_INTERVAL_MS,
  createLocationSaver,
  createPositionSave,
  useReadingPositionSaver,
  type PendingSave,
  type PositionStores,
  type ReadingPositionState,
} from "./readingPosition";

describe("the location saver", () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  it("saves positions reported during 0–1,500 ms once, at 2,000 ms, with the last one", async () => {
    const saved: [number, PendingSave][] = [];
    const saver = createLocationSaver({ save: async (entry) => void saved.push([Date.now(), entry]) });
    for (const at of [0, 300, 600, 900, 1200, 1500]) {
      vi.setSystemTime(at);
      saver.schedule({ bookId: "a.epub", location: `cfi-${at}` });
    }
    await vi.advanceTimersByTimeAsync(499);
    expect(saved).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved).toEqual([[2000, { bookId: "a.epub", location: "cfi-1500" }]]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(saved).toHaveLength(1);
  });

  it("saves a lone position a second later, and another book's pending one at once", async () => {
    const saved: [number, string][] = [];
    const saver = createLocationSaver({ save: async (entry) => void saved.push([Date.now(), entry.location]) });
    saver.schedule({ bookId: "a.epub", location: "A" });
    vi.setSystemTime(400);
    saver.schedule({ bookId: "b.epub", location: "B" });
    await vi.advanceTimersByTimeAsync(0);
    expect(saved).toEqual([[400, "A"]]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saved).toEqual([
      [400, "A"],
      [1400, "B"],
    ]);
  });

  it("goes on after a failing save, one save at a time", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let running = 0;
    const done: string[] = [];
    const save = vi.fn(async ({ location }: PendingSave) => {
      expect(++running).toBe(1);
      await new Promise((resolve) => setTimeout(resolve, 50));
      running--;
      if (location === "bad") throw new Error("disk full");
      done.push(location);
    });
    const saver = createLocationSaver({ save });
    saver.schedule({ bookId: "a.epub", location: "bad" });
    void saver.flush();
    saver.schedule({ bookId: "a.epub", location: "good" });
    const chain = saver.flush();
    await vi.runAllTimersAsync();
    await chain;
    expect(done).toEqual(["good"]);
    expect(error).toHaveBeenCalledWith("Failed to save location:", expect.any(Error));
  });
});

describe("where a position is saved", () => {
  const cloudId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  function stores(row: { userId?: string; storagePath?: unknown } | null = null) {
    const written: [string, string][] = [];
    const cloud: [string, string][] = [];
    const s: PositionStores = {
      getLocalBooks: async () => [
        { filename: "dune.epub", path: "/data/books/dune.epub", contentKey: "key-dune" },
        { filename: "emma.epub", path: "/data/books/emma.epub", contentKey: "key-emma" },
      ],
      saveBookLocation: async (filename, location) => void written.push([filename, location]),
      fetchCloudBook: vi.fn(async () => row),
      updateCloudLocation: async (id, location) => void cloud.push([id, location]),
    };
    return { s, written, cloud };
  }

  it("writes a local book under its file name only", async () => {
    const { s, written, cloud } = stores();
    await createPositionSave(s, () => ({ userId: "u1", online: true, contentKey: "key-emma" }))({ bookId: "emma.epub", location: "C" });
    expect(written).toEqual([["emma.epub", "C"]]);
    expect(cloud).toEqual([]);
    expect(s.fetchCloudBook).not.toHaveBeenCalled();
  });

  it("writes a cloud book's position to its local copy, offline too", async () => {
    const { s, written, cloud } = stores();
    await createPositionSave(s, () => ({ userId: "u1", online: false, contentKey: "key-dune" }))({ bookId: cloudId, location: "C" });
    expect(written).toEqual([["dune.epub", "C"]]);
    expect(cloud).toEqual([]);
  });

  it("writes a cloud book to both when the user owns a stored row", async () => {
    const { s, written, cloud } = stores({ userId: "u1", storagePath: "u1/books/dune.epub" });
    await createPositionSave(s, () => ({ userId: "u1", online: true, contentKey: undefined }))({ bookId: cloudId, location: "C" });
    expect(written).toEqual([["dune.epub", "C"]]);
    expect(cloud).toEqual([[cloudId, "C"]]);
  });

  it.each([
    ["someone else's row", { userId: "u2", storagePath: "u2/books/x.epub" }],
    ["a row without a stored file", { userId: "u1", storagePath: "  " }],
    ["no row", null],
  ])("makes no cloud write for %s", async (_name, row) => {
    const { s, cloud } = stores(row);
    await createPositionSave(s, () => ({ userId: "u1", online: true, contentKey: undefined }))({ bookId: cloudId, location: "C" });
    expect(cloud).toEqual([]);
  });
});

describe("leaving the window", () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => {
    vi.useRealTimers();
    Object.defineProperty(document, "visibilityState", { configurable: true, value: "visible" });
  });

  const hide = () => {
    Object.defineProperty(document, "visibilityState", { configurable: true, value: "hidden" });
    document.dispatchEvent(new Event("visibilitychange"));
  };
  it.each([
    ["the window losing focus", () => window.dispatchEvent(new Event("blur"))],
    ["pagehide", () => window.dispatchEvent(new Event("pagehide"))],
    ["the document turning hidden", hide],
  ])("saves the pending position at once on %s", async (_, leave) => {
    const written: [string, string][] = [];
    const stores: PositionStores = {
      getLocalBooks: async () => [{ filename: "emma.epub", path: "/books/emma.epub" }],
      saveBookLocation: async (filename, location) => void written.push([filename, location]),
      fetchCloudBook: async () => null,
      updateCloudLocation: async () => {},
    };
    const state: ReadingPositionState = { location: "epubcfi(/6/4!/4/2)", bookId: "emma.epub", userId: undefined, online: true, readerVisible: true, bookMetadata: null };
    vi.spyOn(analytics, "trackEvent").mockImplementation(() => {});
    renderHook(() => useReadingPositionSaver(state, stores), { wrapper: ({ children }: { children: ReactNode }) => <Provider store={createStore()}>{children}</Provider> });
    // A visible document's visibility change is no reason to save.
    document.dispatchEvent(new Event("visibilitychange"));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(written).toEqual([]);
    act(leave);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(written).toEqual([["emma.epub", "epubcfi(/6/4!/4/2)"]]);
  });
});

describe("reading-session events", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  const stores: PositionStores = {
    getLocalBooks: async () => [],
    saveBookLocation: async () => {},
    fetchCloudBook: async () => null,
    updateCloudLocation: async () => {},
  };
  const base: ReadingPositionState = {
    location: 0,
    bookId: "emma.epub",
    userId: undefined,
    online: true,
    readerVisible: true,
    bookMetadata: { title: "Emma", author: "Jane Austen", coverUrl: null, starterBook: true },
  };

  it("go book_opened, reading_started, reading_active ×3, reading_ended", () => {
    const track = vi.spyOn(analytics, "trackEvent").mockImplementation(() => {});
    const store = createStore();
    const wrapper = ({ children }: { children: ReactNode }) => <Provider store={store}>{children}</Provider>;
    const { rerender } = renderHook((state: ReadingPositionState) => useReadingPositionSaver(state, stores), {
      initialProps: base,
      wrapper,
    });
    rerender({ ...base, location: "epubcfi(/6/2!/4/2)" });
    for (let minute = 1; minute <= 3; ++minute) {
      act(() => void vi.advanceTimersByTime(READING_ACTIVITY_INTERVAL_MS));
      rerender({ ...base, location: `epubcfi(/6/${2 + 2 * minute}!/4/2)` });
    }
    act(() => void vi.advanceTimersByTime(5_000));
    rerender({ ...base, location: "epubcfi(/6/8!/4/2)", readerVisible: false });

    expect(track.mock.calls).toEqual([
      ["book_opened", { starterBook: true, windowWidth: Math.floor(window.innerWidth / 100) * 100, readerFlow: "paginated", readingBuddy: true, readerWallpaper: true }],
      ["reading_started", { starterBook: true }],
      ["reading_active", { elapsedMinutes: 1 }],
      ["reading_active", { elapsedMinutes: 2 }],
      ["reading_active", { elapsedMinutes: 3 }],
      ["reading_ended", { durationSeconds: 185, activityIntervals: 3, meaningfulReading: true }],
    ]);
  });

  it("carry the companion setting of the moment a book opens; a change while it is read sends nothing", () => {
    const track = vi.spyOn(analytics, "trackEvent").mockImplementation(() => {});
    const store = createStore();
    const wrapper = ({ children }: { children: ReactNode }) => <Provider store={store}>{children}</Provider>;
    const { rerender } = renderHook((state: ReadingPositionState) => useReadingPositionSaver(state, stores), { initialProps: base, wrapper });
    act(() => store.set(readingBuddySettingsAtom, (settings) => ({ ...settings, showReadingBuddy: false })));
    rerender({ ...base, bookId: "persuasion.epub" });
    const opened = track.mock.calls.filter(([name]) => name === "book_opened").map(([, data]) => (data as { readingBuddy: boolean }).readingBuddy);
    expect(opened).toEqual([true, false]);
    expect(track.mock.calls.map(([name]) => name)).toEqual(["book_opened", "reading_ended", "book_opened"]);
  });

  it("count read_aloud_played once per start of playing, without rendering the frame again", () => {
    const track = vi.spyOn(analytics, "trackEvent").mockImplementation(() => {});
    const store = createStore();
    let renders = 0;
    renderHook(
      () => {
        renders += 1;
        useReadingPositionSaver(base, stores);
      },
      { wrapper: ({ children }: { children: ReactNode }) => <Provider store={store}>{children}</Provider> },
    );
    const rendered = renders;
    for (const status of ["buffering", "playing", "buffering", "playing", "paused", "playing", "idle", "playing"] as const) {
      act(() => store.set(ttsStatusAtom, status));
    }
    expect(track.mock.calls.filter(([name]) => name === "read_aloud_played")).toEqual(Array(4).fill(["read_aloud_played", { starterBook: true }]));
    expect(renders).toBe(rendered);
  });
});
