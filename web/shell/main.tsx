import "./styles/index.css";
import { createRoot } from "react-dom/client";
import { buildCommit, crashReportDsn, productName, productVersion } from "virtual:ovrel-settings";
// The cloud account plugs into the library before anything renders.
import "../account/libraryConnection";
import { ReadingHistoryProvider } from "../history/ReadingHistoryProvider";
import { App } from "./App";
import { reportClaimedRejection, startCrashReporter } from "./crashReporter";
import { detectAppPlatform } from "./device";
import { markStartup } from "./startupMarks";

async function start() {
  markStartup("interface-evaluated");
  const platform = await detectAppPlatform();
  // Registered before the crash reporter's own handler, so it runs first.
  window.addEventListener("unhandledrejection", reportClaimedRejection);
  startCrashReporter({
    dsn: crashReportDsn,
    release: `${productName.toLowerCase()}@${productVersion}`,
    platform,
    commit: buildCommit,
  });
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no #root element");
  createRoot(root).render(
    <ReadingHistoryProvider>
      <App />
    </ReadingHistoryProvider>,
  );
}

void start();
