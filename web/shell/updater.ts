// Update checks: at start and every four hours, the user asked before the
// download and again before the restart. The updater plugin finds, verifies
// and installs the release; this service holds the state the banner and the
// about tray show, shared through a subscription.
import { ask } from "../platform/dialog";
import { relaunch } from "../platform/system";
import { check, type DownloadEvent, type Update } from "../platform/updater";
import type { ToastType } from "./toasts";

export const UPDATE_CHECK_INTERVAL_MS = 14_400_000;

export interface UpdateState {
  available: boolean;
  downloading: boolean;
  downloaded: boolean;
  /** The offered release, once known. */
  version?: string;
  /** 0 to 100, during and after a download. */
  progress?: number;
  /** The last failure's message; cleared by the next attempt. */
  error?: string;
}

export type Notify = (message: string, type?: ToastType) => void;

export type OfferedUpdate = Pick<Update, "version" | "downloadAndInstall"> & Partial<Pick<Update, "close">>;

/** What the service needs of the platform; tests hand in fakes. */
export interface UpdaterPlatform {
  check(): Promise<OfferedUpdate | null>;
  ask(message: string, options: { title: string; kind: "info" }): Promise<boolean>;
  relaunch(): Promise<void>;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(timer: unknown): void;
}

export interface UpdaterService {
  subscribe(listener: () => void): () => void;
  getSnapshot(): UpdateState;
  /**
   * Settles when the check and whatever it led to (download, questions,
   * restart) are over: true when the release server answered (with or without
   * an offer), false when the check itself failed.
   */
  checkForUpdates(notify: Notify): Promise<boolean>;
  /** Starts the periodic checks, once; later calls only replace the notify function. */
  initialize(notify: Notify): void;
  dispose(): void;
}

const INITIAL_STATE: UpdateState = { available: false, downloading: false, downloaded: false };

const message = (error: unknown, fallback: string) => (error instanceof Error ? error.message : fallback);

export function createUpdaterService(platform: UpdaterPlatform): UpdaterService {
  const listeners = new Set<() => void>();
  let state = INITIAL_STATE;
  let latestNotify: Notify | undefined;
  let initialized = false;
  let inFlight: Promise<boolean> | null = null;
  let timer: unknown;

  // The state is replaced, never changed in place, and every change is told at once.
  const replace = (next: UpdateState) => {
    state = next;
    for (const listener of [...listeners]) listener();
  };
  const update = (change: Partial<UpdateState>) => replace({ ...state, ...change });

  async function download(offered: OfferedUpdate, notify: Notify) {
    update({ downloading: true, downloaded: false, progress: 0, error: undefined });
    try {
      let total = 0;
      let received = 0;
      await offered.downloadAndInstall((event: DownloadEvent) => {
        if (event.event === "Started") {
          total = event.data.contentLength ?? 0;
        } else if (event.event === "Progress") {
          received += event.data.chunkLength;
          update({ progress: total > 0 ? Math.min(100, Math.round((received / total) * 100)) : 0 });
        } else {
          update({ downloading: false, downloaded: true, progress: 100 });
        }
      });
      const restart = await platform.ask("Update downloaded successfully!\n\nRestart the app now to apply the update?", {
        title: "Update Ready",
        kind: "info",
      });
      if (restart) await platform.relaunch();
    } catch (error) {
      console.error("❌ Update download failed:", error);
      notify("Update download failed", "error");
      update({ downloading: false, error: message(error, "Update download failed") });
    }
  }

  async function runCheck(notify: Notify): Promise<boolean> {
    update({ error: undefined });
    let offered: OfferedUpdate | null = null;
    try {
      offered = await platform.check();
    } catch (error) {
      console.error("❌ Update check failed:", error);
      update({ available: false, error: message(error, "Update check failed") });
      return false;
    }
    try {
      if (!offered) {
        update({ available: false, error: undefined });
        return true;
      }
      update({ available: true, version: offered.version });
      const yes = await platform.ask(
        `Update available: ${offered.version}\n\nWould you like to download and install it now?`,
        { title: "App Update Available", kind: "info" },
      );
      if (yes) await download(offered, notify);
      return true;
    } catch (error) {
      // The question could not be asked; the check itself answered.
      console.error("❌ Update check failed:", error);
      update({ available: false, error: message(error, "Update check failed") });
      return true;
    } finally {
      void offered?.close?.().catch(() => {});
    }
  }

  const service: UpdaterService = {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => state,
    checkForUpdates(notify) {
      latestNotify = notify;
      // Concurrent requests share the one check in flight.
      if (inFlight) return inFlight;
      const running = runCheck(notify).finally(() => {
        if (inFlight === running) inFlight = null;
      });
      inFlight = running;
      return running;
    },
    initialize(notify) {
      latestNotify = notify;
      if (initialized) return;
      initialized = true;
      void service.checkForUpdates(notify);
      timer = platform.setInterval(() => {
        if (latestNotify) void service.checkForUpdates(latestNotify);
      }, UPDATE_CHECK_INTERVAL_MS);
    },
    dispose() {
      if (timer !== undefined) platform.clearInterval(timer);
      timer = undefined;
      initialized = false;
      latestNotify = undefined;
      inFlight = null;
      replace(INITIAL_STATE);
    },
  };
  return service;
}

export const updaterService = createUpdaterService({
  check,
  ask: (text, options) => ask(text, options),
  relaunch,
  setInterval: (run, ms) => window.setInterval(run, ms),
  clearInterval: (timer) => window.clearInterval(timer as number),
});
