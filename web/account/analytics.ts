// The one sender of analytics events. It hands events to the tracker script
// that the page loads, when it is there, and honours the installation's
// opt-out.

export const ANALYTICS_DISABLED_KEY = "ovrel.analytics.disabled";

interface Tracker {
  track(event: string, data?: Record<string, unknown>): unknown;
}

function analyticsDisabled(): boolean {
  try {
    return window.localStorage.getItem(ANALYTICS_DISABLED_KEY) === "1";
  } catch {
    return false;
  }
}

export function trackEvent(event: string, data?: Record<string, unknown>): void {
  const tracker = (window as { umami?: Tracker }).umami;
  if (!tracker || analyticsDisabled()) return;
  try {
    tracker.track(event, data);
  } catch (error) {
    console.error("Analytics tracking failed:", error);
  }
}
