// The update flow against fake updater, dialog and process plugins behind the
// fake bridge, with a fake clock for the four-hour timer.
import { act, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { freshStore } from "../test/jotai";
import { detectAppPlatform } from "./device";
import { UPDATE_CHECK_INTERVAL_MS, updaterService, type UpdateState } from "./updater";
import { UpdateStatusBanner, useUpdaterState } from "./updates";

type Event = Record<string, unknown>;

interface Release {
  offered?: string | null;
  /** The answers of the questions, in order. */
  answers?: string[];
  /** What the download reports, then how it ends. */
  events?: Event[];
  downloadFails?: string;
  checkFails?: string;
  /** Holds every check until released. */
  gate?: Promise<void>;
  /** Holds the download after its first events, then reports these. */
  hold?: Promise<void>;
  afterHold?: Event[];
}

const sized = (contentLength?: number): Event => ({ event: "Started", data: contentLength === undefined ? {} : { contentLength } });
const chunk = (chunkLength: number): Event => ({ event: "Progress", data: { chunkLength } });
const finished: Event = { event: "Finished" };

function installRelease(release: Release) {
  const answers = [...(release.answers ?? [])];
  const seen = { checks: 0, restarts: 0, closed: [] as unknown[], questions: [] as Record<string, unknown>[] };
  const bridge: FakeBridge = installFakeBridge({
    commands: {
      "plugin:updater|check": async () => {
        seen.checks += 1;
        await release.gate;
        if (release.checkFails) throw release.checkFails;
        const version = release.offered === undefined ? "0.2.0" : release.offered;
        return version && { rid: 7, currentVersion: "0.1.58", version, date: null, body: null, rawJson: { version } };
      },
      "plugin:updater|download_and_install": async (args) => {
        expect(args.rid).toBe(7);
        const channel = String(args.onEvent).replace("__CHANNEL__:", "__channel__:");
        for (const event of release.events ?? []) bridge.emit(channel, event);
        await release.hold;
        for (const event of release.afterHold ?? []) bridge.emit(channel, event);
        if (release.downloadFails) throw release.downloadFails;
        return null;
      },
      "plugin:dialog|message": (args) => {
        seen.questions.push(args);
        return answers.shift() ?? "No";
      },
      "plugin:process|restart": () => {
        seen.restarts += 1;
        return null;
      },
      "plugin:resources|close": (args) => {
        seen.closed.push(args.rid);
        return null;
      },
    },
  });
  const states: UpdateState[] = [];
  const unsubscribe = updaterService.subscribe(() => states.push(updaterService.getSnapshot()));
  return { seen, states, unsubscribe };
}

const notify = vi.fn();

beforeEach(() => {
  notify.mockReset();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  updaterService.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("updaterService", () => {
  it("asks about the offered version, reports the download's progress and restarts on yes", async () => {
    const { seen, states } = installRelease({
      answers: ["Yes", "Yes"],
      events: [sized(1000), chunk(250), chunk(250), chunk(333), chunk(167), finished],
    });
    await updaterService.checkForUpdates(notify);

    expect(seen.questions).toEqual([
      {
        message: "Update available: 0.2.0\n\nWould you like to download and install it now?",
        title: "App Update Available",
        kind: "info",
        buttons: "YesNo",
      },
      {
        message: "Update downloaded successfully!\n\nRestart the app now to apply the update?",
        title: "Update Ready",
        kind: "info",
        buttons: "YesNo",
      },
    ]);
    expect(states.filter((s) => s.downloading).map((s) => s.progress)).toEqual([0, 25, 50, 83, 100]);
    expect(updaterService.getSnapshot()).toEqual({
      available: true,
      downloading: false,
      downloaded: true,
      version: "0.2.0",
      progress: 100,
      error: undefined,
    });
    expect(seen.restarts).toBe(1);
    expect(seen.closed).toEqual([7]);
    expect(notify).not.toHaveBeenCalled();
  });

  it("keeps the progress at 0 without a content length until the download finishes", async () => {
    const { states } = installRelease({ answers: ["Yes", "No"], events: [sized(), chunk(4096), chunk(4096), finished] });
    await updaterService.checkForUpdates(notify);
    expect(states.map((s) => s.progress ?? null)).toEqual([null, null, 0, 0, 0, 100]);
  });

  it("shares one check among quick requests: one check, one question", async () => {
    let release!: () => void;
    const { seen } = installRelease({ gate: new Promise<void>((done) => (release = done)), answers: ["No"] });
    const first = updaterService.checkForUpdates(notify);
    const second = updaterService.checkForUpdates(notify);
    expect(second).toBe(first);
    release();
    await Promise.all([first, second]);
    expect(seen.checks).toBe(1);
    expect(seen.questions).toHaveLength(1);
    // Declined: the offer stays known until the next check.
    expect(updaterService.getSnapshot()).toMatchObject({ available: true, version: "0.2.0", downloading: false });
    await updaterService.checkForUpdates(notify);
    expect(seen.checks).toBe(2);
  });

  it("checks at start and every four hours, with the latest notify function", async () => {
    vi.useFakeTimers();
    const { seen } = installRelease({ answers: ["No", "No", "Yes"], downloadFails: "the update's signature does not match its package" });
    const later = vi.fn();
    updaterService.initialize(notify);
    updaterService.initialize(later); // only replaces the notify function
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.checks).toBe(1);

    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS - 1);
    expect(seen.checks).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.checks).toBe(2);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(seen.checks).toBe(3);
    expect(later).toHaveBeenCalledWith("Update download failed", "error");
    expect(notify).not.toHaveBeenCalled();

    updaterService.dispose();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS * 2);
    expect(seen.checks).toBe(3);
    expect(updaterService.getSnapshot()).toEqual({ available: false, downloading: false, downloaded: false });
  });

  it("records a failed check without telling the user, and clears it with the next attempt", async () => {
    const release: Release = { checkFails: "the update check failed: connection refused" };
    installRelease(release);
    await updaterService.checkForUpdates(notify);
    expect(updaterService.getSnapshot()).toMatchObject({ available: false, error: "Update check failed" });
    expect(notify).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith("❌ Update check failed:", "the update check failed: connection refused");

    release.checkFails = undefined;
    release.offered = null;
    await updaterService.checkForUpdates(notify);
    expect(updaterService.getSnapshot()).toMatchObject({ available: false, error: undefined });
  });

  it("shows the download failure as a toast and stops downloading", async () => {
    installRelease({ answers: ["Yes"], events: [sized(100), chunk(40)], downloadFails: "the update's signature does not match its package" });
    await updaterService.checkForUpdates(notify);
    expect(notify).toHaveBeenCalledWith("Update download failed", "error");
    expect(updaterService.getSnapshot()).toMatchObject({
      downloading: false,
      downloaded: false,
      progress: 40,
      error: "Update download failed",
    });
  });
});

describe("UpdateStatusBanner", () => {
  it("shows the download's percentage, then the ready card, which stays when the restart is declined", async () => {
    const { wrapper } = freshStore();
    let release!: () => void;
    const { seen } = installRelease({
      answers: ["Yes", "No"],
      events: [sized(200), chunk(80)],
      hold: new Promise<void>((done) => (release = done)),
      afterHold: [chunk(120), finished],
    });
    render(<UpdateStatusBanner />, { wrapper });
    expect(screen.queryByRole("status")).toBeNull();

    let checked!: Promise<boolean>;
    act(() => {
      checked = updaterService.checkForUpdates(notify);
    });
    expect(await screen.findByText("Downloading update")).toBeInTheDocument();
    expect(screen.getByText("40%")).toBeInTheDocument();
    expect(document.querySelector(".update-banner__fill")).toHaveStyle({ width: "40%" });

    await act(async () => {
      release();
      await checked;
    });
    expect(seen.restarts).toBe(0);
    expect(screen.getByRole("status")).toHaveTextContent("Update ready");
    expect(screen.getByText("v0.2.0")).toBeInTheDocument();
    expect(screen.getByText("Restart to install the latest version.")).toBeInTheDocument();
  });

  it("shows no percentage while nothing has been counted", async () => {
    const { wrapper } = freshStore();
    let release!: () => void;
    installRelease({ answers: ["Yes", "No"], events: [sized()], hold: new Promise<void>((done) => (release = done)) });
    render(<UpdateStatusBanner />, { wrapper });
    let checked!: Promise<boolean>;
    act(() => {
      checked = updaterService.checkForUpdates(notify);
    });
    expect(await screen.findByText("Downloading update")).toBeInTheDocument();
    expect(screen.queryByText(/%$/)).toBeNull();
    expect(document.querySelector(".update-banner__fill")).toHaveStyle({ width: "0%" });
    await act(async () => {
      release();
      await checked;
    });
  });
});

describe("on a phone", () => {
  it("checks nothing and shows no banner", async () => {
    const { wrapper } = freshStore();
    const { seen } = installRelease({ answers: ["Yes", "No"], events: [finished] });
    const bridge = window.__OVREL_IPC__!;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (cmd, args, options) => (cmd === "plugin:os|platform" ? Promise.resolve("android") : invoke(cmd, args, options));
    await detectAppPlatform();
    try {
      const { result } = renderHook(() => useUpdaterState(), { wrapper });
      await result.current.checkForUpdates();
      expect(seen.checks).toBe(0);
      // Even with an update in place the banner stays away.
      await updaterService.checkForUpdates(notify);
      render(<UpdateStatusBanner />, { wrapper });
      expect(screen.queryByRole("status")).toBeNull();
    } finally {
      bridge.invoke = invoke;
      await detectAppPlatform();
    }
  });
});
