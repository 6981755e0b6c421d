import { useKeyboardInset } from "./keyboardInset";
import { useTrackSafeAreaLayout } from "./layout";
import { LoadingActivityTray } from "./loadingActivities";
import { ToastContainer } from "./toasts";
import { useWebviewHealth } from "./webviewHealth";
import { productName } from "virtual:ovrel-settings";
import { useEffect } from "react";
import { HomeView } from "../library/HomeView";
import { addStarterBook } from "../library/starterBook";
import { useBookImport } from "../library/useBookImport";
import { useLibraryBooks } from "../library/useLibraryBooks";

// Until the tabbed shell arrives: the library's home on the start page.
function LibraryHome() {
  const { handleFileSelect } = useBookImport();
  const library = useLibraryBooks(() => {});
  useEffect(() => {
    addStarterBook(false).catch((error) => console.error("Failed to add starter book:", error));
  }, []);
  if (library.isLoading) return null;
  return (
    <HomeView
      books={library.books}
      loadingBookId={library.loadingBookId}
      deletingBookId={library.deletingBookId}
      onOpen={library.openBook}
      onDelete={library.deleteBook}
      onImport={handleFileSelect}
      onShowLibrary={() => {}}
    />
  );
}

/** Wires the interface together: the layers, the application-wide effects and overlays. */
export function AppContent() {
  useTrackSafeAreaLayout();
  useWebviewHealth();
  useKeyboardInset();

  return (
    <>
      <div className="relative h-svh w-full overflow-hidden bg-app text-app select-none">
        <main className="app-shell h-full overflow-y-auto" aria-label={productName}>
          <LibraryHome />
        </main>
      </div>
      <LoadingActivityTray />
      <ToastContainer />
    </>
  );
}
