// The Store tab: every book catalogue of every installed extension, with
// search, sort, a detail dialog and downloads into the library.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { IoSearchOutline } from "react-icons/io5";
import { useBookImport } from "../library/useBookImport";
import { useLoadingActivities } from "../shell/loadingActivities";
import { useToast } from "../shell/toasts";
import { BookDetailDialog, type BookAction } from "./BookDetailDialog";
import { CatalogSection, sortOptions } from "./CatalogSection";
import { getBookKey, isInLibrary, StoreDownloadQueue } from "./downloads";
import type { BookPreview } from "./protocol";
import { useExtensions } from "./useExtensions";
import { useLibraryKnowledge } from "./useLibraryKnowledge";
import type { StoreCatalogConfig } from "./useStoreCatalog";
import "./store.css";

export const SEARCH_DELAY_MS = 300;

/** The extension id, ":" and the catalogue id. */
const catalogKey = ({ extension, catalog }: StoreCatalogConfig) => `${extension.manifest.id}:${catalog.id}`;

function useDebounced(value: string, delayMs: number): string {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), delayMs);
    return () => clearTimeout(timer);
  }, [value, delayMs]);
  return settled;
}

export function Store() {
  const { extensions, isLoading, error } = useExtensions();
  const [searchText, setSearchText] = useState("");
  const search = useDebounced(searchText, SEARCH_DELAY_MS);
  const [sorts, setSorts] = useState<Record<string, string>>({});
  const [selected, setSelected] = useState<{ book: BookPreview; config: StoreCatalogConfig } | null>(null);
  const closeDetails = useCallback(() => setSelected(null), []);

  const { addToast } = useToast();
  const { startActivity, updateActivity, finishActivity } = useLoadingActivities();
  const { importEpubData } = useBookImport();
  const known = useLibraryKnowledge();
  const [, queueChanged] = useReducer((n: number) => n + 1, 0);

  // The queue belongs to this showing of the Store; it reaches the latest
  // helpers through the ref, and runs on after the Store is left.
  const helpers = useRef({ importEpubData, addToast, startActivity, updateActivity, finishActivity });
  helpers.current = { importEpubData, addToast, startActivity, updateActivity, finishActivity };
  const [queue] = useState(
    () =>
      new StoreDownloadQueue({
        importEpubData: (request) => helpers.current.importEpubData(request),
        addToast: (message, type) => helpers.current.addToast(message, type),
        startActivity: (fields) => helpers.current.startActivity(fields),
        updateActivity: (id, fields) => helpers.current.updateActivity(id, fields),
        finishActivity: (id) => helpers.current.finishActivity(id),
        onChange: () => queueChanged(),
      }),
  );

  const configs = useMemo<StoreCatalogConfig[]>(
    () =>
      extensions.flatMap((extension) =>
        extension.manifest.catalogs.filter((catalog) => catalog.type === "book").map((catalog) => ({ extension, catalog })),
      ),
    [extensions],
  );

  const actionFor = (book: BookPreview, config: StoreCatalogConfig): BookAction => {
    const key = getBookKey(config.extension.manifest.id, book.id);
    if (isInLibrary(book, key, { ...known, addedKeys: queue.addedKeys })) return "in-library";
    return queue.isQueued(key) ? "queued" : "add";
  };

  return (
    <div className="editorial-page store-page">
      <header className="page-header page-header--store page-enter">
        <div>
          <p className="eyebrow">Browse and discover</p>
          <h1>Store</h1>
          <p>Find your next book from installed sources.</p>
        </div>
        <label className="store-search">
          <span className="sr-only">Search the store</span>
          <IoSearchOutline aria-hidden="true" className="store-search__icon" />
          <input
            type="search"
            placeholder="Search titles and authors"
            value={searchText}
            onChange={(event) => setSearchText(event.target.value)}
          />
        </label>
      </header>

      {isLoading && extensions.length === 0 ? (
        <p className="store-status">Loading extensions...</p>
      ) : error ? (
        <p className="store-status store-status--error">{error}</p>
      ) : configs.length === 0 ? (
        <p className="store-status">No store extensions are installed.</p>
      ) : (
        configs.map((config) => {
          const key = catalogKey(config);
          const sort = sorts[key] ?? sortOptions(config.catalog.extra)[0]?.value ?? "";
          return (
            <CatalogSection
              key={key}
              config={config}
              search={search}
              sort={sort}
              onSortChange={(value) => setSorts((all) => ({ ...all, [key]: value }))}
              onOpenBook={(book, cfg) => setSelected({ book, config: cfg })}
            />
          );
        })
      )}

      {selected && (
        <BookDetailDialog
          book={selected.book}
          catalogName={selected.config.catalog.name}
          action={actionFor(selected.book, selected.config)}
          onAdd={() => queue.add(selected.book, selected.config.extension, known)}
          onClose={closeDetails}
        />
      )}
    </div>
  );
}
