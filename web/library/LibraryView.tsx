import { useEffect, useMemo, useRef } from "react";
import { IoAdd, IoChevronDown, IoSearchOutline } from "react-icons/io5";
import { EmptyLibrary } from "./EmptyLibrary";
import { BookCards } from "./HomeView";
import { filterLibraryBooks, sortLibraryBooks, type LibraryBook, type LibrarySort } from "./libraryModel";
import "./library.css";

export interface LibraryViewProps {
  books: LibraryBook[];
  query: string;
  sort: LibrarySort;
  focusSearchRequest: number;
  loadingBookId: string | null;
  deletingBookId: string | null;
  onQueryChange: (query: string) => void;
  onSortChange: (sort: LibrarySort) => void;
  onOpen: (book: LibraryBook) => void;
  onDelete: (book: LibraryBook) => void;
  onImport: () => void;
}

/** The Library tab: every book, searchable and sortable. */
export function LibraryView({
  books,
  query,
  sort,
  focusSearchRequest,
  loadingBookId,
  deletingBookId,
  onQueryChange,
  onSortChange,
  onOpen,
  onDelete,
  onImport,
}: LibraryViewProps) {
  const search = useRef<HTMLInputElement>(null);
  const shown = useMemo(() => sortLibraryBooks(filterLibraryBooks(books, query), sort), [books, query, sort]);

  useEffect(() => {
    if (focusSearchRequest === 0) return;
    const frame = requestAnimationFrame(() => search.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [focusSearchRequest]);

  if (books.length === 0) {
    return (
      <div className="editorial-page editorial-page--centered">
        <EmptyLibrary onImport={onImport} />
      </div>
    );
  }

  return (
    <div className="editorial-page library-page">
      <header className="page-header page-header--library page-enter">
        <div>
          <h1>Library</h1>
          <p className="library-page__count">{books.length === 1 ? "1 book" : `${books.length} books`}</p>
        </div>
        <button type="button" className="primary-action" onClick={onImport}>
          <IoAdd size={18} aria-hidden="true" /> Add Book
        </button>
      </header>
      <div className="library-toolbar page-enter page-enter--delay-1">
        <label className="library-search">
          <span className="sr-only">Search your library</span>
          <IoSearchOutline aria-hidden="true" />
          <input
            ref={search}
            type="search"
            placeholder="Search titles and authors"
            value={query}
            onChange={(event) => onQueryChange(event.target.value)}
          />
        </label>
        <label className="library-sort">
          <span>Sort by</span>
          <span className="library-sort__control">
            <select value={sort} onChange={(event) => onSortChange(event.target.value as LibrarySort)}>
              <option value="recent">Recent</option>
              <option value="title">Title</option>
              <option value="author">Author</option>
            </select>
            <IoChevronDown aria-hidden="true" className="library-sort__chevron" />
          </span>
        </label>
      </div>
      {shown.length > 0 ? (
        <div className="library-grid page-enter page-enter--delay-2">
          <BookCards books={shown} variant="grid" loadingBookId={loadingBookId} deletingBookId={deletingBookId} onOpen={onOpen} onDelete={onDelete} />
        </div>
      ) : (
        <div className="library-empty-search page-enter">
          <p className="eyebrow">Nothing found</p>
          <h2>No books match “{query}”.</h2>
          <button type="button" className="text-action" onClick={() => onQueryChange("")}>
            Clear search
          </button>
        </div>
      )}
    </div>
  );
}
