// The parts of foliate-js the reader uses, typed once here. foliate-js is
// plain JavaScript: `foliate-view` opens a book file and shows it through a
// renderer (the paginator) that loads each section in its own frame.

export interface FoliateTocItem {
  label: string;
  href: string;
  subitems?: FoliateTocItem[] | null;
}

export interface FoliateLocation {
  cfi?: string;
  fraction?: number;
  section?: { current: number; total?: number };
  tocItem?: { href?: string; label?: string } | null;
  range?: Range;
}

export interface FoliateSectionContents {
  doc: Document;
  index: number;
  overlayer?: { hitTest?: (point: { x: number; y: number }) => unknown[] | undefined };
}

export interface FoliateRenderer extends HTMLElement {
  /** The reflowable renderer's only: the fixed-layout one has no styles. */
  setStyles?(styles: string | [string, string]): void;
  getContents(): FoliateSectionContents[];
}

export interface FoliateBook {
  toc?: FoliateTocItem[];
  metadata?: { title?: unknown; author?: unknown };
  getCover?: () => Promise<Blob | null>;
  transformTarget?: EventTarget;
}

export interface FoliateView extends HTMLElement {
  book?: FoliateBook;
  renderer?: FoliateRenderer;
  lastLocation?: FoliateLocation | null;
  /** The book is pre-paginated: its renderer is the fixed-layout one. */
  isFixedLayout?: boolean;
  /** A file, or a book parsed already (foliate-js's own EPUB object). */
  open(book: File | Blob | object): Promise<void>;
  init(options: { lastLocation?: string; showTextStart?: boolean }): Promise<void>;
  goTo(target: string | number): Promise<unknown>;
  prev(distance?: number): Promise<unknown>;
  next(distance?: number): Promise<unknown>;
  close(): void;
  getCFI(index: number, range: Range): string;
  getSectionFractions(): number[];
}

export interface DrawAnnotationDetail {
  draw(drawer: unknown, options?: Record<string, unknown>): void;
  annotation: { color?: string; value?: string };
}

let loaded: Promise<{ underline: unknown }> | null = null;

/**
 * Loads foliate-js once (it defines the `foliate-view` element) and gives its
 * underline drawer. The modules that opening an EPUB loads one after another
 * (the ZIP reader, the EPUB parser, the paginator) load here at the same time.
 */
export function loadFoliate(): Promise<{ underline: unknown }> {
  loaded ??= Promise.all([
    import("foliate-js/view.js"),
    import("foliate-js/overlayer.js"),
    import("foliate-js/vendor/zip.js"),
    import("foliate-js/epub.js"),
    import("foliate-js/paginator.js"),
  ]).then(([, overlayer]) => ({
    underline: overlayer.Overlayer.underline,
  }));
  // A failed load (a chunk that could not be fetched) is tried again next time.
  loaded.catch(() => (loaded = null));
  return loaded;
}
