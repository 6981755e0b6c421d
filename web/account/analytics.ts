// The one sender of usage events. Events wait in a short queue until the
// tracker script that the page loads is ready and the sign-in state is known;
// each carries the common context; the installation (and a signed-in user)
// is identified to the tracker; an installation opted out by its account
// stays silent for good. Analytics never disturbs the interface: every
// tracker call is guarded and storage failures are ignored.
import { getVersion, platform } from "../platform/system";

export const ANALYTICS_DISABLED_KEY = "ovrel.analytics.disabled";
/** Read by the tracker script itself. */
export const UMAMI_DISABLED_KEY = "umami.disabled";
export const INSTALLATION_ID_KEY = "ovrel.analytics.installation-id";
export const MAX_QUEUED_EVENTS = 50;
export const UMAMI_WAIT_MS = 10_000;
const TRACKER_POLL_MS = 100;

type EventData = Record<string, unknown>;

interface Tracker {
  track(payload: (defaults: EventData) => EventData): unknown;
  identify(id: string, data?: EventData): unknown;
}

export type LibrarySize = "empty" | "one" | "few" | "many";

const context: EventData = { surface: "app" };
let accountEmail = "";
let installationId: string | null = null;
let ready = false;
let accountStateKnown = false;
let appOpenedTracked = false;
let analyticsDisabled = false;
let initialization: Promise<void> | null = null;
let identification: Promise<void> = Promise.resolve();
let queuedEvents: { event: string; data?: EventData }[] = [];

const tracker = (): Tracker | undefined => (typeof window === "undefined" ? undefined : (window as { umami?: Tracker }).umami);

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

const optedOut = () => analyticsDisabled || readStorage(ANALYTICS_DISABLED_KEY) === "1";

/** The installation's id, made once and kept in local storage (a new one each start when it cannot be kept). */
export function getInstallationId(): string {
  if (installationId) return installationId;
  const stored = readStorage(INSTALLATION_ID_KEY);
  if (stored) return (installationId = stored);
  installationId = `install_${crypto.randomUUID()}`;
  writeStorage(INSTALLATION_ID_KEY, installationId);
  return installationId;
}

function sendEvent(event: string, data?: EventData) {
  try {
    tracker()?.track((defaults) => ({
      ...defaults,
      id: getInstallationId(),
      name: event,
      data: { ...context, ...data },
    }));
  } catch (error) {
    console.error("Analytics tracking failed:", error);
  }
}

function flushQueue() {
  const events = queuedEvents;
  queuedEvents = [];
  for (const { event, data } of events) sendEvent(event, data);
}

/** Sends one event, or queues it (up to 50) until the tracker and the sign-in state are ready. */
export function trackEvent(event: string, data?: EventData): void {
  if (optedOut()) return;
  if (ready && tracker()) {
    sendEvent(event, data);
  } else if (queuedEvents.length < MAX_QUEUED_EVENTS) {
    queuedEvents.push(data === undefined ? { event } : { event, data });
  }
}

function identify(): Promise<void> {
  identification = identification.then(async () => {
    if (optedOut()) return;
    const signedIn = context.signedIn === true && typeof context.userId === "string";
    try {
      await tracker()?.identify(getInstallationId(), {
        ...context,
        userId: signedIn ? context.userId : "",
        email: signedIn ? accountEmail : "",
      });
    } catch (error) {
      console.error("Analytics identification failed", error);
    }
  });
  return identification;
}

async function waitForTracker(): Promise<boolean> {
  const started = Date.now();
  while (!tracker()) {
    if (Date.now() - started >= UMAMI_WAIT_MS) return false;
    await new Promise((done) => setTimeout(done, TRACKER_POLL_MS));
  }
  return true;
}

function sendAppOpened() {
  appOpenedTracked = true;
  flushQueue();
  sendEvent("app_opened");
}

/** Starts the tracker once; later calls share the first call's promise. */
export function initializeAnalytics(): Promise<void> {
  initialization ??= (async () => {
    if (optedOut()) {
      analyticsDisabled = true;
      queuedEvents = [];
      return;
    }
    const [found, appVersion, platformName] = await Promise.all([
      waitForTracker(),
      getVersion().catch(() => "unknown"),
      platform().catch(() => "unknown"),
    ]);
    if (!found) {
      queuedEvents = [];
      return;
    }
    Object.assign(context, { surface: "app", measurementVersion: 2, appVersion, platform: platformName });
    getInstallationId();
    await identify();
    ready = true;
    if (accountStateKnown && !appOpenedTracked) sendAppOpened();
  })();
  return initialization;
}

/**
 * The frame's report of the sign-in state and the account's analytics flag.
 * An account excluded from analytics silences this installation for good.
 */
export async function setAnalyticsAccountState(
  signedIn: boolean,
  excludeFromAnalytics = false,
  userId?: string,
  email?: string,
): Promise<void> {
  if (excludeFromAnalytics) {
    analyticsDisabled = true;
    writeStorage(ANALYTICS_DISABLED_KEY, "1");
    writeStorage(UMAMI_DISABLED_KEY, "1");
  }
  if (optedOut()) {
    analyticsDisabled = true;
    queuedEvents = [];
    return;
  }
  const previous = accountStateKnown ? context.signedIn : undefined;
  context.signedIn = signedIn;
  delete context.userId;
  if (signedIn && userId) context.userId = userId;
  accountEmail = signedIn && userId ? (email ?? "").trim() : "";
  accountStateKnown = true;

  await initializeAnalytics();
  if (!ready || !tracker() || optedOut()) return;
  await identify();
  if (!appOpenedTracked) {
    sendAppOpened();
  } else if (previous !== undefined && previous !== signedIn) {
    sendEvent("account_state_changed");
  }
}

export function librarySizeBucket(count: number): LibrarySize {
  if (count <= 0) return "empty";
  if (count === 1) return "one";
  return count <= 5 ? "few" : "many";
}

/** The number of the user's own books, as a size bucket in the context. */
export function setAnalyticsLibraryState(count: number): void {
  const bucket = librarySizeBucket(count);
  if (context.librarySize === bucket) return;
  context.librarySize = bucket;
  if (ready && accountStateKnown) trackEvent("library_state_changed");
}

export const IMPORT_FILE_TYPES = [
  "epub", "pdf", "mobi", "azw", "azw3", "kfx", "fb2", "cbz", "cbr", "djvu", "txt", "rtf", "doc", "docx", "html", "zip",
] as const;

/** The lower-case extension of a path when it is a known book type, else "other". */
export function importFileType(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  const extension = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
  return (IMPORT_FILE_TYPES as readonly string[]).includes(extension) ? extension : "other";
}

export function trackBookImportFailure(reason: string, source?: string, path?: string): void {
  const data: EventData = { reason, source };
  if (reason === "unsupported_file" && path !== undefined) data.fileType = importFileType(path);
  trackEvent("book_import_failed", data);
}

export function readerEnvironment(environment: {
  windowWidth: number;
  scrolled: boolean;
  readingBuddy: unknown;
  wallpaper: unknown;
}): EventData {
  return {
    windowWidth: Math.floor(environment.windowWidth / 100) * 100,
    readerFlow: environment.scrolled ? "scrolled" : "paginated",
    readingBuddy: environment.readingBuddy,
    readerWallpaper: environment.wallpaper,
  };
}

export function summarizeReadingSession(
  period: { startedAt: number; activityIntervals: number },
  now: number,
): { durationSeconds: number; activityIntervals: number; meaningfulReading: boolean } {
  return {
    durationSeconds: Math.max(0, Math.round((now - period.startedAt) / 1000)),
    activityIntervals: period.activityIntervals,
    meaningfulReading: period.activityIntervals > 0,
  };
}
