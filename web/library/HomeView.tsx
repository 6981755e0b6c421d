import { useAtomValue } from "jotai";
import { useMemo } from "react";
import { IoArrowForward } from "react-icons/io5";
import { ReadingHistory } from "../history/ReadingHistory";
import { showReadingHistoryAtom } from "../settings/userSettings";
import { EmptyLibrary } from "./EmptyLibrary";
import { LibraryBookCard, type LibraryBookCardVariant } from "./LibraryBookCard";
import { getHomeShelves, type LibraryBook } from "./libraryModel";
import "./library.css";

export interface HomeViewProps {
  books: LibraryBook[];
  loadingBookId: string | null;
  deletingBookId: string | null;
  onOpen: (book: LibraryBook) => void;
  onDelete: (book: LibraryBook) => void;
  onImport: () => void;
  onShowLibrary: () => void;
}

export interface BookCardsProps {
  books: LibraryBook[];
  variant: LibraryBookCardVariant;
  loadingBookId: string | null;
  deletingBookId: string | null;
  onOpen: (book: LibraryBook) => void;
  onDelete: (book: LibraryBook) => void;
}

export function BookCards({ books, variant, loadingBookId, deletingBookId, onOpen, onDelete }: BookCardsProps) {
  return (
    <>
      {books.map((book) => (
        <LibraryBookCard
          key={book.id}
          book={book}
          variant={variant}
          isLoading={loadingBookId === book.id}
          isDeleting={deletingBookId === book.id}
          onOpen={onOpen}
          onDelete={onDelete}
        />
      ))}
    </>
  );
}

function SectionHeading({ eyebrow, title, action, onAction }: { eyebrow: string; title: string; action?: string; onAction?: () => void }) {
  return (
    <div className="section-heading">
      <div>
        <p className="eyebrow">{eyebrow}</p>
        <h2>{title}</h2>
      </div>
      {action && (
        <button type="button" className="text-action" onClick={onAction}>
          {action}
          <IoArrowForward aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

/** The Home tab: what is in progress, what is new, and a glimpse of the whole library. */
export function HomeView({ books, loadingBookId, deletingBookId, onOpen, onDelete, onImport, onShowLibrary }: HomeViewProps) {
  const shelves = useMemo(() => getHomeShelves(books), [books]);
  const showReadingHistory = useAtomValue(showReadingHistoryAtom);
  const cards = { loadingBookId, deletingBookId, onOpen, onDelete };

  if (books.length === 0) {
    return (
      <div className="editorial-page editorial-page--centered">
        <EmptyLibrary onImport={onImport} />
      </div>
    );
  }

  return (
    <div className="editorial-page library-home">
      <header className="page-header page-enter">
        <p className="eyebrow">Good to see you</p>
        <h1>Home</h1>
      </header>
      {showReadingHistory && <ReadingHistory books={books} />}
      {shelves.continueReading.length > 0 && (
        <section className="book-section page-enter page-enter--delay-1">
          <SectionHeading eyebrow="In progress" title="Continue Reading" />
          <div className="continue-row scrollbar-thin">
            <BookCards books={shelves.continueReading} variant="continue" {...cards} />
          </div>
        </section>
      )}
      <section className="book-section page-enter page-enter--delay-2">
        <SectionHeading eyebrow="Fresh on your shelf" title="Recently Added" action="See all " onAction={onShowLibrary} />
        <div className="library-shelf scrollbar-thin">
          <BookCards books={shelves.recentlyAdded} variant="shelf" {...cards} />
        </div>
      </section>
      <section className="book-section page-enter page-enter--delay-3">
        <SectionHeading eyebrow="Every story" title="Your Library" action="Browse " onAction={onShowLibrary} />
        <div className="library-grid library-grid--home">
          <BookCards books={shelves.libraryPreview} variant="grid" {...cards} />
        </div>
      </section>
    </div>
  );
}
