import { useKeyboardInset } from "./keyboardInset";
import { useTrackSafeAreaLayout } from "./layout";
import { LoadingActivityTray } from "./loadingActivities";
import { ToastContainer } from "./toasts";
import { useWebviewHealth } from "./webviewHealth";
import { productName } from "virtual:ovrel-settings";

/** Wires the interface together: the layers, the application-wide effects and overlays. */
export function AppContent() {
  useTrackSafeAreaLayout();
  useWebviewHealth();
  useKeyboardInset();

  return (
    <>
      <div className="relative h-svh w-full overflow-hidden bg-app text-app select-none">
        <main className="app-shell editorial-page editorial-page--centered">
          <header className="page-header page-enter">
            <img src="/ovrel-logo.png" alt="" width={64} height={64} className="mx-auto mb-6 rounded-2xl" />
            <h1>{productName}</h1>
          </header>
        </main>
      </div>
      <LoadingActivityTray />
      <ToastContainer />
    </>
  );
}
