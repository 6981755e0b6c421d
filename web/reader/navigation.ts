// Page turns from the keyboard, and the wiring of touch and click gestures to
// each loaded section document of the open view.
import { useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useRef } from "react";
import { foliateViewAtom, mobileReaderChromeVisibleAtom, readerVisibleAtom } from "./atoms";
import type { FoliateView } from "./foliate";
import {
  MOBILE_SCROLL_SETTLE_MS,
  bindReaderGestures,
  getReaderTapZone,
  hasReaderSelection,
  isInteractiveReaderTarget,
  type ReaderGestureHandlers,
} from "./gestures";
import { selectedTabAtom } from "../settings/userSettings";

const isTextEntry = (target: EventTarget | null) => {
  const element = target as HTMLElement | null;
  return element?.tagName === "INPUT" || element?.tagName === "TEXTAREA";
};

/** Where a section's frame starts in the window, and how much it is scaled (a fixed-layout page is shrunk to fit). */
interface FrameGeometry {
  left: number;
  scale: number;
}
const UNFRAMED: FrameGeometry = { left: 0, scale: 1 };

interface SectionDoc {
  doc: Document;
  detachKeys: () => void;
  detachGestures: (() => void) | null;
}

/**
 * Wires page turns for the open view: keys on the top document and on every
 * section document, and (in narrow windows) touch and click zones.
 */
export function useReaderNavigation(view: FoliateView | null, narrow: boolean, scrolled: boolean) {
  const setChromeVisible = useSetAtom(mobileReaderChromeVisibleAtom);
  const setSelectedTab = useSetAtom(selectedTabAtom);
  const setReaderVisible = useSetAtom(readerVisibleAtom);
  const bookOpen = Boolean(useAtomValue(foliateViewAtom));
  const timing = useRef({ suppressTapsUntil: 0, clickSuppressedUntil: 0, lastScroll: 0 });
  const docs = useRef(new Map<Document, SectionDoc>());
  const state = useRef({ view, narrow });
  state.current = { view, narrow };

  // One turn at a time: a held key repeats faster than a section loads, and a
  // turn started while another is under way can land on the wrong page.
  const turning = useRef(false);
  const turn = useCallback((direction: -1 | 1) => {
    const current = state.current.view;
    if (!current || turning.current) return;
    turning.current = true;
    void (direction < 0 ? current.prev() : current.next())
      .catch(() => {})
      .finally(() => (turning.current = false));
  }, []);

  const handlersFor = useCallback(
    (doc: Document | null, frameGeometry: () => FrameGeometry, fallbackWidth: () => number): ReaderGestureHandlers => {
      const now = () => Date.now();
      const tapsSuppressed = () => now() < timing.current.suppressTapsUntil;
      return {
        hasSelection: () =>
          doc
            ? hasReaderSelection(doc)
            : (state.current.view?.renderer?.getContents() ?? []).some(({ doc: section }) => hasReaderSelection(section)),
        isInteractiveTarget: (target) => (doc ? isInteractiveReaderTarget(target) : false),
        isAnnotationAt: (x, y) => {
          if (!doc) return false;
          const contents = state.current.view?.renderer?.getContents().find((c) => c.doc === doc);
          const hits = contents?.overlayer?.hitTest?.({ x, y });
          return Array.isArray(hits) ? hits.length > 0 : Boolean(hits);
        },
        isScrollSettling: () => now() - timing.current.lastScroll < MOBILE_SCROLL_SETTLE_MS || tapsSuppressed(),
        shouldSuppressClick: () => now() < timing.current.clickSuppressedUntil,
        suppressSyntheticClick: () => (timing.current.clickSuppressedUntil = now() + MOBILE_SCROLL_SETTLE_MS),
        suppressTaps: () => (timing.current.suppressTapsUntil = now() + MOBILE_SCROLL_SETTLE_MS),
        getSectionIndex: () => state.current.view?.renderer?.getContents()[0]?.index,
        onTapZone: (x) => {
          const current = state.current.view;
          if (tapsSuppressed() || !current) return;
          const rect = current.getBoundingClientRect();
          const width = rect.width || fallbackWidth();
          const frame = frameGeometry();
          const zone = getReaderTapZone(x * frame.scale, frame.left, rect.left, width);
          if (zone === "prev") turn(-1);
          else if (zone === "next") turn(1);
          else if (!tapsSuppressed()) setChromeVisible((visible) => !visible);
        },
        onSwipe: turn,
      };
    },
    [turn, setChromeVisible],
  );

  const bindGestures = useCallback(
    (doc: Document) => {
      const frame = doc.defaultView?.frameElement as HTMLElement | null | undefined;
      // A fixed-layout page's frame is scaled to fit: a point in its document is scaled with it.
      const frameGeometry = (): FrameGeometry => {
        if (!frame) return UNFRAMED;
        const rect = frame.getBoundingClientRect();
        return { left: rect.left, scale: frame.offsetWidth > 0 ? rect.width / frame.offsetWidth : 1 };
      };
      return bindReaderGestures(doc, handlersFor(doc, frameGeometry, () => doc.defaultView?.innerWidth ?? 0));
    },
    [handlersFor],
  );

  /** Called for each section that loads. */
  const onSectionLoad = useCallback(
    (doc: Document) => {
      for (const [known, entry] of docs.current) {
        if (!known.defaultView) {
          entry.detachKeys();
          entry.detachGestures?.();
          docs.current.delete(known);
        }
      }
      if (docs.current.has(doc)) return;
      const onKey = (event: KeyboardEvent) => {
        // Escape closes the interface's dialogs and menus, which listen on the
        // top document, also while the focus is inside the book.
        if (event.key === "Escape") {
          document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: event.code, bubbles: true, cancelable: true }));
          return;
        }
        if (event.metaKey && event.key === ",") {
          setSelectedTab("settings");
          setReaderVisible(false);
          return;
        }
        if (event.shiftKey || event.metaKey || event.ctrlKey || event.altKey || isTextEntry(event.target)) return;
        if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
        event.preventDefault();
        event.stopPropagation();
        turn(event.key === "ArrowLeft" ? -1 : 1);
      };
      doc.addEventListener("keydown", onKey, true);
      docs.current.set(doc, {
        doc,
        detachKeys: () => doc.removeEventListener("keydown", onKey, true),
        detachGestures: state.current.narrow ? bindGestures(doc) : null,
      });
    },
    [bindGestures, setSelectedTab, setReaderVisible, turn],
  );

  // Gestures follow the window's width.
  useEffect(() => {
    for (const entry of docs.current.values()) {
      if (narrow && !entry.detachGestures) entry.detachGestures = bindGestures(entry.doc);
      if (!narrow && entry.detachGestures) {
        entry.detachGestures();
        entry.detachGestures = null;
      }
    }
  }, [narrow, bindGestures]);

  // In scrolled flow the view itself takes gestures too, and scrolling holds off taps.
  useEffect(() => {
    if (!view || !narrow) return;
    const renderer = view.renderer;
    const onScroll = () => {
      const now = Date.now();
      timing.current.lastScroll = now;
      timing.current.suppressTapsUntil = Math.max(timing.current.suppressTapsUntil, now + MOBILE_SCROLL_SETTLE_MS);
    };
    renderer?.addEventListener("scroll", onScroll);
    const detach = scrolled ? bindReaderGestures(view, handlersFor(null, () => UNFRAMED, () => window.innerWidth)) : null;
    return () => {
      renderer?.removeEventListener("scroll", onScroll);
      detach?.();
    };
  }, [view, narrow, scrolled, handlersFor]);

  // Everything is detached when the view goes away.
  useEffect(() => {
    const known = docs.current;
    return () => {
      for (const entry of known.values()) {
        entry.detachKeys();
        entry.detachGestures?.();
      }
      known.clear();
    };
  }, [view]);

  // Arrow keys on the top document while a book is open, shown or not.
  useEffect(() => {
    if (!bookOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.key !== "ArrowLeft" && event.key !== "ArrowRight") || isTextEntry(event.target)) return;
      turn(event.key === "ArrowLeft" ? -1 : 1);
    };
    // A section frame that holds the focus would keep the keys from the top document.
    const onFocus = () => {
      const active = document.activeElement;
      if (active && active !== document.body && (active.tagName === "FOLIATE-VIEW" || active.tagName === "IFRAME")) {
        (active as HTMLElement).blur();
        document.body.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("focus", onFocus);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("focus", onFocus);
    };
  }, [bookOpen, turn]);

  return { onSectionLoad, turn };
}
