// The library layer: the navigation rail (or, in narrow windows, the bottom
// bar) with the four tabs, and the page of the selected tab. It stays mounted
// while the reader is shown, so its search, sort and library state survive.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useState, type ReactNode } from "react";
import { IoAddOutline, IoPersonCircleOutline, IoSearchOutline } from "react-icons/io5";
import { productName } from "virtual:ovrel-settings";
import { ttsActiveAtom } from "../read-aloud/atoms";
import { useTtsSessionControls } from "../read-aloud/TtsSessionProvider";
import { selectedTabAtom, type TabId } from "../settings/userSettings";
import { accountName, navigation } from "./navigation";
import { db } from "../account/db";
import { loginModalOpenAtom } from "../account/loginState";
import { HomeView } from "../library/HomeView";
import type { LibrarySort } from "../library/libraryModel";
import { LibraryView } from "../library/LibraryView";
import { useLibraryBooks, type OnBookOpen } from "../library/useLibraryBooks";
import { PersistentPlayer } from "../read-aloud/PersistentPlayer";
import { Store } from "../store/Store";
import { Settings } from "../settings/SettingsPage";

export interface AppShellProps {
  onBookOpen: OnBookOpen;
  onImport: () => void;
}

function TabButtons({ selected, onSelect }: { selected: TabId; onSelect: (tab: TabId) => void }) {
  return (
    <>
      {navigation.map(({ id, label, icon: Icon }) => {
        const active = id === selected;
        return (
          <button
            key={id}
            type="button"
            className={active ? "is-active" : undefined}
            aria-current={active ? "page" : undefined}
            onClick={() => onSelect(id)}
          >
            <Icon aria-hidden="true" />
            <span>{label}</span>
          </button>
        );
      })}
    </>
  );
}

function AccountButton() {
  const { user } = db.useAuth();
  const openLogin = useSetAtom(loginModalOpenAtom);
  if (user) {
    const email = user.email ?? "";
    return (
      <button type="button" className="rail-account" title="Sign out" onClick={() => void db.auth.signOut()}>
        <IoPersonCircleOutline aria-hidden="true" />
        <span className="rail-account__text">
          <strong>{accountName(email)}</strong>
          <small>{email}</small>
        </span>
      </button>
    );
  }
  return (
    <button type="button" className="rail-account" onClick={() => openLogin(true)}>
      <IoPersonCircleOutline aria-hidden="true" />
      <span className="rail-account__text">
        <strong>Sign in</strong>
        <small>Sync your library</small>
      </span>
    </button>
  );
}

function LibraryLoading() {
  return (
    <div className="editorial-page library-loading" aria-label="Loading library" role="status">
      <div className="library-loading__bar" />
      <div className="library-loading__title" />
      <div className="library-loading__covers">
        {[0, 1, 2, 3, 4].map((index) => (
          <div key={index} className="library-loading__cover" />
        ))}
      </div>
    </div>
  );
}

/**
 * The screen and the read-aloud player. It alone follows whether a book is
 * read aloud, so a start or a stop does not render the screen again: the
 * `page` element it is given stays the same.
 */
function ShellContent({ page, hasOpenBook }: { page: ReactNode; hasOpenBook: boolean }) {
  const reading = useAtomValue(ttsActiveAtom);
  const showPlayer = hasOpenBook && reading;
  return (
    <>
      <main className={`shell-content scrollbar-thin${showPlayer ? " has-player" : ""}`}>{page}</main>
      {showPlayer && <PersistentPlayer />}
    </>
  );
}

export function AppShell({ onBookOpen, onImport }: AppShellProps) {
  const [tab, setTab] = useAtom(selectedTabAtom);
  const selected: TabId = tab ?? "home";
  const library = useLibraryBooks(onBookOpen);
  const { hasOpenBook } = useTtsSessionControls();
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<LibrarySort>("recent");
  const [focusSearchRequest, setFocusSearchRequest] = useState(0);

  const screenProps = {
    books: library.books,
    loadingBookId: library.loadingBookId,
    deletingBookId: library.deletingBookId,
    onOpen: (book: Parameters<typeof library.openBook>[0]) => void library.openBook(book),
    onDelete: (book: Parameters<typeof library.deleteBook>[0]) => void library.deleteBook(book),
    onImport,
  };

  let page;
  if (library.isLoading && (selected === "home" || selected === "library")) page = <LibraryLoading />;
  else if (selected === "home") page = <HomeView {...screenProps} onShowLibrary={() => setTab("library")} />;
  else if (selected === "library")
    page = (
      <LibraryView
        {...screenProps}
        query={query}
        sort={sort}
        focusSearchRequest={focusSearchRequest}
        onQueryChange={setQuery}
        onSortChange={setSort}
      />
    );
  else if (selected === "store") page = <Store />;
  else page = <Settings />;

  return (
    <div className="app-shell">
      <aside className="navigation-rail">
        <div className="navigation-rail__brand">
          <img className="navigation-rail__mark" src="/ovrel-logo.png" alt="" width={34} height={34} />
          <span>{productName}</span>
        </div>
        <button
          type="button"
          className="rail-search"
          onClick={() => {
            setTab("library");
            setFocusSearchRequest((count) => count + 1);
          }}
        >
          <IoSearchOutline aria-hidden="true" />
          <span>Search</span>
        </button>
        <nav className="rail-navigation" aria-label="Main navigation">
          <TabButtons selected={selected} onSelect={setTab} />
        </nav>
        <div className="navigation-rail__spacer" />
        <button type="button" className="rail-import" onClick={onImport}>
          <IoAddOutline aria-hidden="true" />
          <span>Import Book</span>
        </button>
        <AccountButton />
      </aside>
      <ShellContent page={page} hasOpenBook={hasOpenBook} />
      <nav className="bottom-navigation" aria-label="Main navigation">
        <TabButtons selected={selected} onSelect={setTab} />
      </nav>
    </div>
  );
}
