import { useEffect, useRef, useState, type CSSProperties } from "react";
import { IoBookOutline, IoEllipsisHorizontal, IoTrashOutline } from "react-icons/io5";
import { LoadingSpinner } from "../shell/components/LoadingSpinner";
import { getBookAccent, type LibraryBook } from "./libraryModel";

export type LibraryBookCardVariant = "grid" | "shelf" | "continue";

export interface LibraryBookCardProps {
  book: LibraryBook;
  variant?: LibraryBookCardVariant;
  isLoading?: boolean;
  isDeleting?: boolean;
  onOpen: (book: LibraryBook) => void;
  onDelete: (book: LibraryBook) => void;
}

function accentStyle(id: string): CSSProperties {
  const { deep, light } = getBookAccent(id);
  return { "--cover-deep": deep, "--cover-light": light } as CSSProperties;
}

function BookCover({ book, isLoading }: { book: LibraryBook; isLoading: boolean }) {
  return (
    <span className="library-cover" style={accentStyle(book.id)}>
      {isLoading ? (
        <span className="library-cover__state" role="status" aria-label="Opening book">
          <LoadingSpinner size={22} />
        </span>
      ) : book.coverUrl ? (
        <img className="library-cover__image" src={book.coverUrl} alt={`Cover of ${book.title}`} loading="lazy" />
      ) : (
        <span className="library-cover__state" aria-hidden="true">
          <IoBookOutline size={28} />
        </span>
      )}
    </span>
  );
}

function BookMenu({ book, isDeleting, onDelete }: { book: LibraryBook; isDeleting: boolean; onDelete: () => void }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = (event: Event) => {
      if (event instanceof KeyboardEvent ? event.key === "Escape" : !root.current?.contains(event.target as Node)) {
        setOpen(false);
      }
    };
    document.addEventListener("pointerdown", close);
    document.addEventListener("keydown", close);
    return () => {
      document.removeEventListener("pointerdown", close);
      document.removeEventListener("keydown", close);
    };
  }, [open]);

  return (
    <div ref={root} className="library-card__menu">
      <button
        type="button"
        className="icon-button icon-button--floating"
        aria-label={`More actions for ${book.title}`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <IoEllipsisHorizontal size={16} />
      </button>
      {open && (
        <div className="library-card__menu-panel" role="menu">
          <button
            type="button"
            role="menuitem"
            className="library-card__menu-item library-card__menu-item--danger"
            disabled={isDeleting}
            onClick={() => {
              setOpen(false);
              onDelete();
            }}
          >
            {isDeleting ? (
              "Removing…"
            ) : (
              <>
                <IoTrashOutline size={15} aria-hidden="true" /> Remove from library
              </>
            )}
          </button>
        </div>
      )}
    </div>
  );
}

/** One book: a whole-card resume button ("continue"), or an open button with a menu ("grid", "shelf"). */
export function LibraryBookCard({
  book,
  variant = "grid",
  isLoading = false,
  isDeleting = false,
  onOpen,
  onDelete,
}: LibraryBookCardProps) {
  if (variant === "continue") {
    return (
      <button
        type="button"
        className="continue-card"
        style={accentStyle(book.id)}
        aria-label={`Resume ${book.title}`}
        onClick={() => onOpen(book)}
      >
        <BookCover book={book} isLoading={isLoading} />
        <span className="continue-card__text">
          <span className="continue-card__title">{book.title}</span>
          <span className="continue-card__author">{book.author}</span>
          <span className="continue-card__resume">Resume reading</span>
        </span>
      </button>
    );
  }
  return (
    <article className={`library-card library-card--${variant}`}>
      <button type="button" className="library-card__open" aria-label={`Open ${book.title}`} onClick={() => onOpen(book)}>
        <BookCover book={book} isLoading={isLoading} />
        <span className="library-card__title" title={book.title}>
          {book.title}
        </span>
        <span className="library-card__author" title={book.author}>
          {book.author}
        </span>
      </button>
      <BookMenu book={book} isDeleting={isDeleting} onDelete={() => onDelete(book)} />
    </article>
  );
}
