// Stand-ins for the library group until it provides them: the import hook, the
// book store's starter book and cloud catch-up, the library model and its two
// screens. Names and signatures are the library's; it replaces this module and
// the imports that point here.
import { useCallback, useMemo } from "react";
import type { BookSessionMetadata } from "../bookSession";
import { invoke } from "../commands";

export type ImportSource = "picker" | "drop" | "system" | "store";

export interface LibraryBook {
  id: string;
  source: "cloud" | "local";
  title: string;
  author: string;
  coverUrl: string | null;
  addedAt: number;
  location?: string;
  filename: string;
  contentKey?: string;
}

export type OnBookImported = (
  bookId: string,
  bytes: Uint8Array,
  location: string | undefined,
  metadata: BookSessionMetadata,
) => void;

export interface BookImport {
  handleFileSelect: () => Promise<void>;
  importFilePath: (path: string, source: ImportSource) => Promise<void>;
  isExternalOpenReady: boolean;
}

function fileName(path: string): string {
  return path.replace(/\\/g, "/").split("/").pop() || "book.epub";
}

/** Reads the file through the back end and opens it; the real import also files it in the library. */
export function useBookImport({ onBookImported }: { onBookImported?: OnBookImported } = {}): BookImport {
  const importFilePath = useCallback(
    async (path: string, _source: ImportSource) => {
      const numbers = await invoke<number[]>("read_epub_file", { path });
      const name = fileName(path);
      onBookImported?.(name, Uint8Array.from(numbers), undefined, {
        title: name.replace(/\.epub$/i, ""),
        author: "Unknown Author",
        coverUrl: null,
      });
    },
    [onBookImported],
  );
  return useMemo(
    () => ({ handleFileSelect: async () => {}, importFilePath, isExternalOpenReady: true }),
    [importFilePath],
  );
}

export function useBookCache() {
  return useMemo(
    () => ({
      addStarterBook: async (_signedIn: boolean) => {},
      syncBooksToCloud: async (_user: { id: string }) => {},
    }),
    [],
  );
}

export type OnBookOpen = (
  bytes: ArrayBuffer | Uint8Array,
  bookId: string,
  location: string | undefined,
  metadata: BookSessionMetadata,
) => void | Promise<void>;

export function useLibraryBooks(_onBookOpen: OnBookOpen) {
  return {
    books: [] as LibraryBook[],
    isLoading: false,
    loadingBookId: null as string | null,
    deletingBookId: null as string | null,
    openBook: async (_book: LibraryBook) => {},
    deleteBook: async (_book: LibraryBook) => {},
    refresh: async () => {},
  };
}

export interface LibraryScreenProps {
  books: LibraryBook[];
  loadingBookId: string | null;
  deletingBookId: string | null;
  onOpen: (book: LibraryBook) => void;
  onDelete: (book: LibraryBook) => void;
  onImport: () => void;
}

export function HomeView({ onImport }: LibraryScreenProps & { onShowLibrary: () => void }) {
  return (
    <div className="editorial-page">
      <header className="page-header page-enter">
        <p className="eyebrow">Good to see you</p>
        <h1>Home</h1>
      </header>
      <button type="button" className="primary-action" onClick={onImport}>
        Import a book
      </button>
    </div>
  );
}

export type LibrarySort = "recent" | "title" | "author";

export function LibraryView({
  query,
  onQueryChange,
  focusSearchRequest,
}: LibraryScreenProps & {
  query: string;
  sort: LibrarySort;
  focusSearchRequest: number;
  onQueryChange: (query: string) => void;
  onSortChange: (sort: LibrarySort) => void;
}) {
  return (
    <div className="editorial-page">
      <header className="page-header page-enter">
        <h1>Library</h1>
      </header>
      <input
        key={focusSearchRequest}
        type="search"
        aria-label="Search your library"
        placeholder="Search titles and authors"
        value={query}
        autoFocus={focusSearchRequest > 0}
        onChange={(event) => onQueryChange(event.target.value)}
      />
    </div>
  );
}
