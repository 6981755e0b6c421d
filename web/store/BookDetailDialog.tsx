import { useEffect, useRef } from "react";
import { IoCheckmark, IoClose, IoDownloadOutline } from "react-icons/io5";
import { Button } from "../shell/components/Button";
import { BookCover } from "./BookCover";
import { authorsText } from "./CatalogSection";
import type { BookPreview } from "./protocol";

const MAX_TAGS = 6;

export type BookAction = "in-library" | "queued" | "add";

interface BookDetailDialogProps {
  book: BookPreview;
  catalogName: string;
  action: BookAction;
  onAdd: () => void;
  onClose: () => void;
}

export function BookDetailDialog({ book, catalogName, action, onAdd, onClose }: BookDetailDialogProps) {
  const closeRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    closeRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const facts = [book.published, book.language?.toUpperCase(), "EPUB"].filter(Boolean).join(" · ");
  const tags = (book.tags ?? []).slice(0, MAX_TAGS);
  const hasAbout = !!book.description || tags.length > 0;

  return (
    <div className="store-dialog" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="store-dialog-title"
        className="store-dialog__panel"
        onClick={(event) => event.stopPropagation()}
      >
        <button ref={closeRef} type="button" className="icon-button store-dialog__close" aria-label="Close book details" onClick={onClose}>
          <IoClose aria-hidden="true" className="size-5" />
        </button>
        <div className="store-dialog__body scrollbar-thin">
          <BookCover book={book} eager className="store-dialog__cover" />
          <div className="store-dialog__text">
            <p className="eyebrow">{catalogName}</p>
            <h2 id="store-dialog-title" className="store-dialog__title">
              {book.title}
            </h2>
            <p className="store-dialog__authors">{authorsText(book)}</p>
            <p className="store-dialog__facts">{facts}</p>
            <div className="store-dialog__actions">
              {action === "in-library" ? (
                <Button variant="primary" disabled>
                  <IoCheckmark aria-hidden="true" className="size-4" /> In Library
                </Button>
              ) : action === "queued" ? (
                <Button variant="primary" disabled>
                  Queued
                </Button>
              ) : (
                <Button variant="primary" onClick={onAdd}>
                  <IoDownloadOutline aria-hidden="true" className="size-4" /> Add to Library
                </Button>
              )}
            </div>
            {hasAbout && (
              <div className="store-dialog__about">
                <h3>About this book</h3>
                {book.description && <p>{book.description}</p>}
                {tags.length > 0 && (
                  <ul className="store-dialog__tags">
                    {tags.map((tag) => (
                      <li key={tag}>{tag}</li>
                    ))}
                  </ul>
                )}
              </div>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
