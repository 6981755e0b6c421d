import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";

type Sent = { name: string; data: Record<string, unknown>; id: string };
let sent: Sent[];
let identified: [string, Record<string, unknown>][];

function installTracker() {
  (window as { umami?: unknown }).umami = {
    track: (payload: (defaults: Record<string, unknown>) => Sent) => sent.push(payload({ website: "site" })),
    identify: (id: string, data: Record<string, unknown>) => identified.push([id, data]),
  };
}

async function freshAnalytics() {
  vi.resetModules();
  return import("./analytics");
}

const names = () => sent.map((event) => event.name);

beforeEach(() => {
  sent = [];
  identified = [];
  installFakeBridge({ commands: { "plugin:app|version": () => "0.1.58" } });
});

afterEach(() => {
  delete (window as { umami?: unknown }).umami;
  localStorage.clear();
});

describe("analytics", () => {
  test("events before the sign-in state is known go out in order before app_opened; the 51st is dropped", async () => {
    installTracker();
    const analytics = await freshAnalytics();
    for (let i = 0; i < 51; ++i) analytics.trackEvent(`queued_${i}`, { i });
    await analytics.setAnalyticsAccountState(false);
    expect(names()).toEqual([...Array.from({ length: 50 }, (_, i) => `queued_${i}`), "app_opened"]);
    analytics.trackEvent("book_opened", { surface: "reader" });
    expect(sent.at(-1)).toMatchObject({ name: "book_opened", data: { surface: "reader", signedIn: false } });
  });

  test("every event carries the context, userId only while signed in; the e-mail goes only with identification", async () => {
    installTracker();
    const analytics = await freshAnalytics();
    analytics.setAnalyticsLibraryState(1);
    await analytics.setAnalyticsAccountState(true, false, "u1", "  reader@example.com ");
    const installation = localStorage.getItem(analytics.INSTALLATION_ID_KEY);
    expect(installation).toMatch(/^install_[0-9a-f-]{36}$/);
    expect(sent[0]).toEqual({
      website: "site",
      id: installation,
      name: "app_opened",
      data: { surface: "app", measurementVersion: 2, appVersion: "0.1.58", platform: "linux", signedIn: true, userId: "u1", librarySize: "one" },
    });
    expect(identified.at(-1)).toEqual([installation, expect.objectContaining({ userId: "u1", email: "reader@example.com" })]);

    await analytics.setAnalyticsAccountState(false);
    analytics.trackEvent("book_opened");
    expect(sent.at(-1)!.data).not.toHaveProperty("userId");
    expect(sent.some((event) => "email" in event.data)).toBe(false);
    expect(identified.at(-1)![1]).toMatchObject({ userId: "", email: "" });
  });

  test("signing in after start sends account_state_changed once; the first state never does", async () => {
    installTracker();
    const analytics = await freshAnalytics();
    await analytics.setAnalyticsAccountState(false);
    await analytics.setAnalyticsAccountState(false);
    await analytics.setAnalyticsAccountState(true, false, "u1", "a@b.c");
    await analytics.setAnalyticsAccountState(true, false, "u1", "a@b.c");
    expect(names()).toEqual(["app_opened", "account_state_changed"]);
  });

  test("an account excluded from analytics silences the installation for good", async () => {
    installTracker();
    let analytics = await freshAnalytics();
    await analytics.setAnalyticsAccountState(true, false, "u1");
    await analytics.setAnalyticsAccountState(true, true, "u1");
    analytics.trackEvent("book_opened");
    await analytics.setAnalyticsAccountState(false);
    expect(names()).toEqual(["app_opened"]);
    expect(localStorage.getItem("ovrel.analytics.disabled")).toBe("1");
    expect(localStorage.getItem("umami.disabled")).toBe("1");

    // The next start, signed out.
    analytics = await freshAnalytics();
    analytics.trackEvent("queued");
    await analytics.setAnalyticsAccountState(false);
    analytics.trackEvent("book_opened");
    expect(names()).toEqual(["app_opened"]);
  });

  test("the library size moves from one to few at 2 own books and to many at 6", async () => {
    installTracker();
    const analytics = await freshAnalytics();
    await analytics.setAnalyticsAccountState(false);
    const sizes = [0, 1, 2, 5, 6, 6].map((count) => {
      analytics.setAnalyticsLibraryState(count);
      return sent.at(-1)!.data.librarySize;
    });
    expect(sizes).toEqual(["empty", "one", "few", "few", "many", "many"]);
    expect(names().filter((name) => name === "library_state_changed")).toHaveLength(4);
  });

  test("without the tracker nothing is sent, even when it turns up later", async () => {
    vi.useFakeTimers();
    const analytics = await freshAnalytics();
    const state = analytics.setAnalyticsAccountState(false);
    await vi.advanceTimersByTimeAsync(10_000);
    await state;
    installTracker();
    analytics.trackEvent("book_opened");
    expect(sent).toEqual([]);
    vi.useRealTimers();
  });

  test.each([
    ["C:\\Books\\Moby.EPUB", "epub"],
    ["/books/notes.txt", "txt"],
    ["/books/archive.tar.gz", "other"],
    ["/books/.epub", "other"],
    ["/books/README", "other"],
  ])("the import file type of %s is %s", async (path, type) => {
    const analytics = await freshAnalytics();
    expect(analytics.importFileType(path)).toBe(type);
  });

  test("reading helpers shape their properties", async () => {
    const analytics = await freshAnalytics();
    expect(analytics.readerEnvironment({ windowWidth: 1366, scrolled: false, readingBuddy: "cat", wallpaper: "dune" })).toEqual({
      windowWidth: 1300,
      readerFlow: "paginated",
      readingBuddy: "cat",
      readerWallpaper: "dune",
    });
    expect(analytics.summarizeReadingSession({ startedAt: 1_000, activityIntervals: 0 }, 62_600)).toEqual({
      durationSeconds: 62,
      activityIntervals: 0,
      meaningfulReading: false,
    });
  });
});
