import * as Sentry from "@sentry/react";
import type { ErrorEvent, EventHint } from "@sentry/react";
import { commandFailures, describeIndexedDbFailure } from "./commands";

export interface CrashReporterSettings {
  dsn: string;
  release: string;
  platform: string;
  commit: string;
}

/** True when the address has the form scheme://key@host/project. */
export function crashReportAddressParses(dsn: string): boolean {
  let url: URL;
  try {
    url = new URL(dsn);
  } catch {
    return false;
  }
  const project = url.pathname.split("/").pop() ?? "";
  return (url.protocol === "https:" || url.protocol === "http:") && url.username !== "" && /^\d+$/.test(project);
}

/**
 * Runs on every event before it is sent: drops the SDK's own report of a
 * command failure that was already reported under the command's name, and
 * names IndexedDB failure events.
 */
export function filterCrashEvent(event: ErrorEvent, hint: EventHint): ErrorEvent | null {
  const thrown = hint.originalException;
  if (commandFailures.wasClaimed(thrown)) return null;
  const description = describeIndexedDbFailure(thrown);
  const first = event.exception?.values?.[0];
  if (description !== undefined && first) {
    first.type = "IndexedDBError";
    first.value = description;
  }
  return event;
}

/** Starts the interface's crash reporter; false when the address does not parse. */
export function startCrashReporter(settings: CrashReporterSettings): boolean {
  if (!crashReportAddressParses(settings.dsn)) return false;
  Sentry.init({
    dsn: settings.dsn,
    release: settings.release,
    initialScope: { tags: { "app.platform": settings.platform, "app.commit": settings.commit } },
    beforeSend: filterCrashEvent,
  });
  return true;
}

/**
 * Reports the Error recorded for an unhandled command failure under the
 * command's name. Other rejections are left to the reporter's own handler.
 */
export function reportClaimedRejection(event: PromiseRejectionEvent): void {
  const error = commandFailures.claim(event.reason);
  if (error) {
    Sentry.captureException(error, { mechanism: { type: "onunhandledrejection", handled: false } });
  }
}

/** Sends an unexpected error to the crash reporter (a no-op before it starts). */
export function reportError(error: unknown): void {
  Sentry.captureException(error);
}
