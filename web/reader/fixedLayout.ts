// Fixed-layout (pre-paginated) books: foliate-js shows them through its
// fixed-layout renderer, which lays out whole pages (as spreads where the book
// asks for them) and has none of the reflowable renderer's styles, flow or
// margins. Typography cannot apply to a fixed page, so the book view skips it;
// and that renderer lists its shown pages without their section index, which
// the reader's page turns, selection menu and read-aloud look pages up by:
// the index is added here from the "load" events that carry it.
import type { FoliateRenderer, FoliateSectionContents, FoliateView } from "./foliate";

/** Whether the open book is pre-paginated (shown by the fixed-layout renderer). */
export function isFixedLayout(view: FoliateView): boolean {
  return view.isFixedLayout === true || typeof view.renderer?.setStyles !== "function";
}

/**
 * Makes the renderer's `getContents` give each shown page's section index,
 * in reading order, leaving out frames that show no page (the blank side of a
 * single page). `indexOf` gives the index a page's document was loaded with.
 */
export function indexFixedLayoutContents(renderer: FoliateRenderer, indexOf: (doc: Document) => number | undefined): void {
  const own = renderer.getContents.bind(renderer);
  renderer.getContents = (): FoliateSectionContents[] => {
    const shown: FoliateSectionContents[] = [];
    for (const contents of own()) {
      const index = contents.doc ? indexOf(contents.doc) : undefined;
      if (index !== undefined) shown.push({ ...contents, index });
    }
    return shown.sort((a, b) => a.index - b.index);
  };
}
