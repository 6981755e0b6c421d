import { useEffect } from "react";
import { trackEvent } from "../account/analytics";
import { invoke, subscribe } from "./commands";
import { reportError } from "./crashReporter";
import { checkWebviewStorage } from "./storage";

export type WebviewProblem = "crashed" | "memoryLimit" | "unresponsive" | "stalled";

export interface WebviewHealthReport {
  problem: WebviewProblem;
  seconds?: number;
}

export function reportWebviewProblem(report: WebviewHealthReport): void {
  trackEvent(
    "webview_problem",
    typeof report.seconds === "number" ? { problem: report.problem, seconds: report.seconds } : { problem: report.problem },
  );
}

/** Reports a failing storage to the crash reporter and web-view problems to analytics. */
export function useWebviewHealth(): void {
  useEffect(() => {
    let mounted = true;
    void checkWebviewStorage().then((failure) => {
      if (failure) reportError(failure);
    });
    invoke<WebviewHealthReport | null>("take_webview_health_report").then(
      (report) => {
        if (mounted && report) reportWebviewProblem(report);
      },
      () => {},
    );
    const unsubscribe = subscribe<WebviewHealthReport>("webview-health", (event) => reportWebviewProblem(event.payload));
    return () => {
      mounted = false;
      unsubscribe();
    };
  }, []);
}
