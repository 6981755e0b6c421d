// Turns the open book's bytes into a foliate-js view: opens it, restores the
// saved position, reports every relocation and keeps the layout and the
// book's style sheet current.
import { useSetAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import { LoadingSpinner } from "../shell/components/LoadingSpinner";
import { LAYOUT_EASING } from "../shell/layout";
import { markStartup } from "../shell/startupMarks";
import { bookTocAtom, currentSectionIndexAtom, foliateViewAtom, lastLocationAtom, visibleTextAtom } from "./atoms";
import { openEpub, type OpenedEpub } from "../library/metadata";
import { guardBookScripts } from "./bookScripts";
import { indexFixedLayoutContents, isFixedLayout } from "./fixedLayout";
import { loadFoliate, type DrawAnnotationDetail, type FoliateLocation, type FoliateView } from "./foliate";
import { getOpenBookBytes, takeParsedBook, type ParsedBookShare } from "./openBookBytes";
import { createSettledLocation } from "./settledLocation";

export const RELAYOUT_FADE_MS = 280;
const RELAYOUT_MAX_HIDDEN_MS = 2_000;
export const OPEN_ERROR_TEXT = "This book couldn't be opened. Go back to your library and try importing it again.";

export interface ReaderLayout {
  flow: "paginated" | "scrolled";
  margin: string;
  gap: string;
  maxInlineSize: string;
}

export interface FoliateReaderProps extends Partial<ReaderLayout> {
  openBookKey: string | null;
  location?: string | null;
  themeCss?: string;
  onLocationChanged?: (cfi: string) => void;
  onLoad?: (doc: Document, index: number) => void;
  onViewReady?: (view: FoliateView) => void;
  onViewClosed?: (view: FoliateView) => void;
  /** While true the view keeps its pixel width and ignores the pointer (a side bar is being resized). */
  freezeWidth?: boolean;
}

function layoutAttributes(layout: ReaderLayout): [string, string][] {
  return [
    ["flow", layout.flow],
    ["margin", layout.margin],
    ["gap", layout.gap],
    ["max-inline-size", layout.maxInlineSize],
    ["max-column-count", "2"],
  ];
}

/** Writes the layout on the view and, for reflowable books, on its renderer: a fixed page has no flow or margins. */
function applyLayout(view: FoliateView, layout: ReaderLayout) {
  const renderer = view.renderer && !isFixedLayout(view) ? view.renderer : undefined;
  for (const target of [view, renderer]) {
    if (!target) continue;
    for (const [name, value] of layoutAttributes(layout)) {
      if (target.getAttribute(name) !== value) target.setAttribute(name, value);
    }
  }
}

const prefersReducedMotion = () =>
  typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

/** Shows the container again after a relayout hid it, fading in unless motion is unwelcome or the view closes. */
function revealAfterRelayout(container: HTMLElement | null, instant = false) {
  if (!container || container.style.opacity !== "0") return;
  const show = () => {
    container.style.transition =
      instant || prefersReducedMotion() ? "none" : `opacity ${RELAYOUT_FADE_MS}ms ${LAYOUT_EASING}`;
    container.style.opacity = "";
  };
  if (instant) show();
  else requestAnimationFrame(show);
}

type Status = { key: string | null; state: "loading" | "ready" | "failed" };

export function FoliateReader({
  openBookKey,
  flow = "paginated",
  margin = "48px",
  gap = "7%",
  maxInlineSize = "720px",
  location,
  themeCss = "",
  onLocationChanged,
  onLoad,
  onViewReady,
  onViewClosed,
  freezeWidth = false,
}: FoliateReaderProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<FoliateView | null>(null);
  const [status, setStatus] = useState<Status>({ key: openBookKey, state: "loading" });
  const setFoliateView = useSetAtom(foliateViewAtom);
  const setToc = useSetAtom(bookTocAtom);
  const setLastLocation = useSetAtom(lastLocationAtom);
  const setVisibleText = useSetAtom(visibleTextAtom);
  const setSectionIndex = useSetAtom(currentSectionIndexAtom);

  const layout: ReaderLayout = { flow, margin, gap, maxInlineSize };
  const latest = useRef({ layout, themeCss, location, onLocationChanged, onLoad, onViewReady, onViewClosed });
  latest.current = { layout, themeCss, location, onLocationChanged, onLoad, onViewReady, onViewClosed };
  const appliedCss = useRef("");
  const settled = useRef(createSettledLocation()).current;
  const lastRelocationKey = useRef<string | null>(null);

  const applyTheme = (view: FoliateView | null) => {
    const css = latest.current.themeCss;
    // Font, size, line height and colours cannot apply to a fixed page.
    if (!view?.renderer || isFixedLayout(view) || !css || css === appliedCss.current) return;
    appliedCss.current = css;
    view.renderer.setStyles?.(css);
  };

  // One view per opening.
  useEffect(() => {
    const container = containerRef.current;
    if (!openBookKey || !container) return;
    setStatus({ key: openBookKey, state: "loading" });
    const savedLocation = latest.current.location;
    let current = true;
    let parsed: ParsedBookShare | null = null;
    let opened: OpenedEpub | null = null;
    // The section index each loaded document came with (the fixed-layout renderer does not keep it).
    const sectionIndexes = new WeakMap<Document, number>();
    appliedCss.current = "";

    const view = document.createElement("foliate-view") as FoliateView;
    let drawUnderline: unknown = null;
    const onRelocate = (event: Event) => {
      const detail = (event as CustomEvent<FoliateLocation>).detail;
      settled.report(detail.cfi);
      const key = `${detail.cfi}|${detail.fraction}`;
      if (detail.cfi && key === lastRelocationKey.current) return;
      lastRelocationKey.current = key;
      setVisibleText(detail.range?.toString() || undefined);
      setSectionIndex(detail.section?.current ?? 0);
      setLastLocation(detail);
      if (detail.cfi) latest.current.onLocationChanged?.(detail.cfi);
    };
    const onSectionLoad = (event: Event) => {
      const { doc, index } = (event as CustomEvent<{ doc: Document; index: number }>).detail;
      sectionIndexes.set(doc, index);
      markStartup("reader-section-loaded");
      latest.current.onLoad?.(doc, index);
    };
    const onDrawAnnotation = (event: Event) => {
      const { draw, annotation } = (event as CustomEvent<DrawAnnotationDetail>).detail;
      if (annotation.color && drawUnderline) draw(drawUnderline, { color: annotation.color, width: 3 });
    };

    let failed = false;
    const fail = (error: unknown) => {
      if (!current || failed) return;
      failed = true;
      console.error("Failed to open book:", error);
      setStatus({ key: openBookKey, state: "failed" });
    };

    markStartup("reader-opening");
    void (async () => {
      try {
        const foliate = await loadFoliate();
        markStartup("reader-engine-loaded");
        drawUnderline = foliate.underline;
        if (!current) return;
        applyLayout(view, latest.current.layout);
        view.style.display = "block";
        view.style.width = "100%";
        view.style.height = "100%";
        container.append(view);
        viewRef.current = view;
        view.addEventListener("relocate", onRelocate);
        view.addEventListener("load", onSectionLoad);
        view.addEventListener("draw-annotation", onDrawAnnotation);

        const bytes = getOpenBookBytes(openBookKey);
        if (!bytes) return fail("missing book bytes");
        // The book as the import parsed it, when it did; else parsed here. Either way
        // through the library's archive reader, which holds every entry to its limits.
        parsed = takeParsedBook(openBookKey);
        let book = await parsed?.book.catch(() => null);
        if (!book) {
          opened = await openEpub(bytes);
          if (!current) return void opened.close().catch(() => {});
          book = opened.book;
        }
        await view.open(book);
        markStartup("reader-book-parsed");
        if (!current) {
          view.close();
          return;
        }
        // A section or resource past the limits ends the opening: foliate-js would show a blank page.
        guardBookScripts(view.book?.transformTarget, fail);
        if (view.renderer && isFixedLayout(view)) indexFixedLayoutContents(view.renderer, (doc) => sectionIndexes.get(doc));
        applyLayout(view, latest.current.layout);
        latest.current.onViewReady?.(view);
        applyTheme(view);
        if (savedLocation) {
          try {
            await view.init({ lastLocation: savedLocation });
          } catch (error) {
            console.warn("Could not restore saved reading position:", error);
            await view.init({ showTextStart: true });
          }
        } else {
          await view.init({ showTextStart: true });
        }
        if (!current || failed) return;
        setToc(view.book?.toc ?? []);
        setFoliateView(view);
        setStatus({ key: openBookKey, state: "ready" });
        markStartup("reader-page-shown");
        requestAnimationFrame(() => requestAnimationFrame(() => markStartup("reader-page-painted")));
      } catch (error) {
        fail(error);
      }
    })();

    return () => {
      current = false;
      view.removeEventListener("relocate", onRelocate);
      view.removeEventListener("load", onSectionLoad);
      view.removeEventListener("draw-annotation", onDrawAnnotation);
      if (view.book) {
        try {
          view.close();
        } catch {
          // Closing is best effort: the element goes away regardless.
        }
      }
      view.remove();
      parsed?.release();
      void opened?.close().catch(() => {});
      if (viewRef.current === view) viewRef.current = null;
      latest.current.onViewClosed?.(view);
      setFoliateView(undefined);
      setToc([]);
      setLastLocation(null);
      lastRelocationKey.current = null;
      settled.reset();
      revealAfterRelayout(container, true);
    };
  }, [openBookKey, setFoliateView, setToc, setLastLocation, setVisibleText, setSectionIndex, settled]);

  const ready = status.key === openBookKey && status.state === "ready";
  const readyRef = useRef(ready);
  readyRef.current = ready;
  const failed = status.key === openBookKey && status.state === "failed";

  // The book's style sheet, whenever its text changes.
  useEffect(() => {
    if (ready) applyTheme(viewRef.current);
  }, [themeCss, ready]);

  // A saved position that changes while the view is ready moves the view there.
  useEffect(() => {
    const view = viewRef.current;
    if (!ready || !view || !location || location === view.lastLocation?.cfi) return;
    void view.goTo(location).catch((error) => console.warn("Could not go to the saved position:", error));
  }, [location, ready]);

  // Layout changes; a flow change returns to the position read before it, behind a fade.
  const firstLayout = useRef(true);
  const previousFlow = useRef(flow);
  useEffect(() => {
    if (firstLayout.current) {
      firstLayout.current = false;
      return;
    }
    const view = viewRef.current;
    const container = containerRef.current;
    if (!view || !container) return;
    if (!readyRef.current) {
      // Still opening: the view starts at its position in the new layout by itself.
      previousFlow.current = flow;
      applyLayout(view, { flow, margin, gap, maxInlineSize });
      return;
    }
    let target: string | undefined;
    if (previousFlow.current !== flow) {
      previousFlow.current = flow;
      target = settled.get() ?? view.lastLocation?.cfi ?? undefined;
      settled.markUnsettled();
      container.style.transition = "none";
      container.style.opacity = "0";
    }
    applyLayout(view, { flow, margin, gap, maxInlineSize });
    if (!target) {
      revealAfterRelayout(container);
      return;
    }
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (viewRef.current !== view) return revealAfterRelayout(container);
        // The page is shown again once it is there, or after a while in any case.
        const giveUp = new Promise((resolve) => setTimeout(resolve, RELAYOUT_MAX_HIDDEN_MS));
        void Promise.race([view.goTo(target), giveUp])
          .catch(() => {})
          .finally(() => revealAfterRelayout(container));
      });
    });
    return () => {
      if (frame) cancelAnimationFrame(frame);
    };
  }, [flow, margin, gap, maxInlineSize, settled]);

  // Every resize but the first disturbs the layout.
  useEffect(() => {
    const container = containerRef.current;
    if (!container || typeof ResizeObserver === "undefined") return;
    let first = true;
    const observer = new ResizeObserver(() => {
      if (first) first = false;
      else settled.markUnsettled();
    });
    observer.observe(container);
    return () => observer.disconnect();
  }, [settled]);

  // While a side bar is resized the view keeps its width and ignores the pointer.
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    if (freezeWidth) {
      view.style.width = `${view.getBoundingClientRect().width}px`;
      view.style.pointerEvents = "none";
    } else {
      view.style.width = "100%";
      view.style.pointerEvents = "";
    }
  }, [freezeWidth]);

  return (
    <div className="foliate-reader relative h-full w-full">
      <div ref={containerRef} className="h-full w-full" data-open-book-key={openBookKey ?? undefined} />
      {!ready && !failed && (
        <div className="absolute inset-0 flex items-center justify-center text-[#e6e7ef]" role="status" aria-label="Opening book">
          <LoadingSpinner size={28} className="opacity-70" />
        </div>
      )}
      {failed && (
        <div className="absolute inset-0 flex items-center justify-center p-8">
          <p role="alert" className="max-w-sm text-center text-sm leading-relaxed text-[#e6e7ef]/80">
            {OPEN_ERROR_TEXT}
          </p>
        </div>
      )}
    </div>
  );
}
