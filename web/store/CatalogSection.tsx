import { IoChevronDown } from "react-icons/io5";
import { Button } from "../shell/components/Button";
import { BookCover } from "./BookCover";
import type { BookPreview, CatalogExtra } from "./protocol";
import { useStoreCatalog, type StoreCatalogConfig } from "./useStoreCatalog";

export const EAGER_COVER_COUNT = 8;
const PLACEHOLDER_COUNT = 12;

/** The sort orders a catalogue declares (its extra item named "sort"), as {value, label}. */
export function sortOptions(extra: CatalogExtra[] | undefined): { value: string; label: string }[] {
  const sort = extra?.find((item) => item.name === "sort");
  return (sort?.options ?? []).map((option) =>
    typeof option === "string" ? { value: option, label: option } : { value: option.value, label: option.label ?? option.value },
  );
}

export function authorsText(book: BookPreview): string {
  return book.authors && book.authors.length > 0 ? book.authors.join(", ") : "Unknown author";
}

export function StoreBookCard({ book, eager, onOpen }: { book: BookPreview; eager: boolean; onOpen: (book: BookPreview) => void }) {
  return (
    <button type="button" className="store-card" aria-label={`View details for ${book.title}`} onClick={() => onOpen(book)}>
      <BookCover book={book} eager={eager} />
      <span className="store-card__title">{book.title}</span>
      <span className="store-card__authors">{authorsText(book)}</span>
    </button>
  );
}

interface CatalogSectionProps {
  config: StoreCatalogConfig;
  search: string;
  sort: string;
  onSortChange: (sort: string) => void;
  onOpenBook: (book: BookPreview, config: StoreCatalogConfig) => void;
}

export function CatalogSection({ config, search, sort, onSortChange, onOpenBook }: CatalogSectionProps) {
  const { books, isLoading, isLoadingMore, isRefreshing, error, hasMore, loadMore, retry } = useStoreCatalog({ config, search, sort });
  const { extension, catalog } = config;
  const sorts = sortOptions(catalog.extra);
  const isAuthorsCatalog = extension.manifest.id === "ovrel-authors" && catalog.id === "from-the-authors";
  if (isAuthorsCatalog && !isLoading && !error && books.length === 0) return null;

  return (
    <section className="store-section page-enter" aria-label={catalog.name}>
      <div className="section-heading store-section__heading">
        <div>
          <h2>{catalog.name}</h2>
          <p className="store-section__source">{extension.manifest.name}</p>
        </div>
        {sorts.length > 0 && (
          <label className="store-sort">
            <span>Sort by</span>
            <span className="store-sort__control">
              <select aria-label={`Sort ${catalog.name}`} value={sort} onChange={(e) => onSortChange(e.target.value)}>
                {sorts.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </select>
              <IoChevronDown aria-hidden="true" className="store-sort__chevron" />
            </span>
          </label>
        )}
      </div>

      {error ? (
        <div className="store-section__error" role="alert">
          <p>{error}</p>
          <Button size="sm" onClick={retry}>
            Retry
          </Button>
        </div>
      ) : null}

      {isLoading ? (
        <div className="store-grid" aria-busy="true">
          {Array.from({ length: PLACEHOLDER_COUNT }, (_, i) => (
            <div key={i} className="store-card store-card--placeholder" aria-hidden="true">
              <div className="store-cover" />
              <span className="store-card__line" />
              <span className="store-card__line store-card__line--short" />
            </div>
          ))}
        </div>
      ) : !error && books.length === 0 ? (
        <p className="store-section__empty">No books found.</p>
      ) : books.length > 0 ? (
        <div className="store-grid">
          {books.map((book, index) => (
            <StoreBookCard key={book.id} book={book} eager={index < EAGER_COVER_COUNT} onOpen={(b) => onOpenBook(b, config)} />
          ))}
        </div>
      ) : null}

      {hasMore && !isLoading && (
        <div className="store-section__more">
          <Button variant="secondary" onClick={loadMore} disabled={isLoadingMore || isRefreshing}>
            {isLoadingMore ? "Loading..." : "Load more"}
          </Button>
        </div>
      )}
    </section>
  );
}
