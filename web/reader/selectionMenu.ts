// The menu that opens over a text selection in the book: when and where it
// opens, and what it remembers of the selection.
import { atom, useSetAtom, useStore } from "jotai";
import { useEffect } from "react";
import { trackEvent } from "../account/analytics";
import { isSpokenSentenceSelection } from "../read-aloud/follow";
import { currentBookIdAtom } from "./atoms";
import type { FoliateView } from "./foliate";

export type SelectionMenuSource = "drag" | "touch" | "contextmenu";

export interface SelectionMenu {
  x: number;
  y: number;
  text: string;
  cfi?: string;
  bookId: string | null;
  source: SelectionMenuSource;
  selectionTop?: number;
}

export interface TextSelection {
  text: string;
  cfi?: string;
  bookId: string | null;
}

export const selectionMenuAtom = atom<SelectionMenu | null>(null);
export const lastTextSelectionAtom = atom<TextSelection | null>(null);

export const TOUCH_SELECTION_SETTLE_MS = 400;
export const DRAG_THRESHOLD_PX = 6;
export const DRAG_DELAY_MS = 60;
export const DRAG_OFFSET_PX = 10;
export const MENU_FALLBACK_SIZE = { width: 180, height: 96 };
export const MENU_MARGIN = 12;

/** The menu's top-left corner, kept 12 px inside the window. */
export function clampMenuPos(x: number, y: number, menu: { width: number; height: number }, window: { width: number; height: number }) {
  return {
    left: Math.min(Math.max(MENU_MARGIN, x), Math.max(MENU_MARGIN, window.width - menu.width - MENU_MARGIN)),
    top: Math.min(Math.max(MENU_MARGIN, y), Math.max(MENU_MARGIN, window.height - menu.height - MENU_MARGIN)),
  };
}

export function selectionLengthBucket(length: number): "short" | "medium" | "long" {
  return length < 50 ? "short" : length < 250 ? "medium" : "long";
}

/** The word Define looks up: lower case, up to the first white space (punctuation stays). */
export function defineWord(text: string): string {
  return text.toLowerCase().trim().split(/\s/)[0] ?? "";
}

/** A release that ends a drag over text: the press counted, moved far enough and changed the selection. */
export function dragOpensMenu(press: { counted: boolean; x: number; y: number; selectionChanged: boolean; contextMenuOpened: boolean }, release: { x: number; y: number; primary: boolean }): boolean {
  if (!press.counted || !release.primary || !press.selectionChanged || press.contextMenuOpened) return false;
  return Math.hypot(release.x - press.x, release.y - press.y) >= DRAG_THRESHOLD_PX;
}

/** Read-aloud marks the sentence it speaks as a selection; such a selection is its highlight, not the reader's. */
function isSpokenSentence(doc: Document): boolean {
  return isSpokenSentenceSelection(doc, doc.getSelection());
}

function readSelection(view: FoliateView, doc: Document, index: number, allowSpoken: boolean): { text: string; cfi?: string; range: Range } | null {
  const selection = doc.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
  if (!allowSpoken && isSpokenSentence(doc)) return null;
  const text = selection.toString().trim();
  if (!text) return null;
  const range = selection.getRangeAt(0);
  let cfi: string | undefined;
  try {
    cfi = view.getCFI(index, range);
  } catch {
    // Shared without a place in the book.
  }
  return { text, cfi, range };
}

/** The frame that shows a section document, for converting its coordinates to the window's. */
function frameOffset(doc: Document): { x: number; y: number } {
  const frame = doc.defaultView?.frameElement;
  if (!frame) return { x: 0, y: 0 };
  const rect = frame.getBoundingClientRect();
  return { x: rect.left, y: rect.top };
}

/** Watches the selections in every loaded section of `view` and opens the selection menu. */
export function useSelectionHighlight(view: FoliateView | null): void {
  const store = useStore();
  const setMenu = useSetAtom(selectionMenuAtom);

  useEffect(() => {
    if (!view) return;
    let lastReported: string | null = null;
    let dragTimer: ReturnType<typeof setTimeout> | undefined;
    let touchTimer: ReturnType<typeof setTimeout> | undefined;
    const detachers = new Map<Document, () => void>();

    const remember = (selection: { text: string; cfi?: string }) => {
      const bookId = store.get(currentBookIdAtom) ?? null;
      store.set(lastTextSelectionAtom, { text: selection.text, cfi: selection.cfi, bookId });
      return bookId;
    };

    const show = (selection: { text: string; cfi?: string }, x: number, y: number, source: SelectionMenuSource, selectionTop?: number) => {
      const bookId = remember(selection);
      if (bookId && selection.text !== lastReported) {
        lastReported = selection.text;
        trackEvent("text_selected", { selectionLength: selectionLengthBucket(selection.text.length) });
      }
      setMenu({ x, y, text: selection.text, cfi: selection.cfi, bookId, source, ...(selectionTop !== undefined ? { selectionTop } : {}) });
    };

    const attach = (doc: Document, index: number) => {
      detachers.get(doc)?.();
      let pointerType = "mouse";
      let press: { counted: boolean; x: number; y: number; selectionChanged: boolean; contextMenuOpened: boolean } | null = null;

      const onPointerDown = (event: PointerEvent) => {
        clearTimeout(dragTimer);
        pointerType = event.pointerType;
        const counted = event.button === 0 && !event.ctrlKey;
        press = { counted, x: event.clientX, y: event.clientY, selectionChanged: false, contextMenuOpened: false };
        if (counted) {
          lastReported = null;
          setMenu(null);
        }
      };

      const onSelectionChange = () => {
        if (isSpokenSentence(doc)) {
          clearTimeout(touchTimer);
          const spoken = readSelection(view, doc, index, true);
          if (spoken) remember(spoken);
          return;
        }
        if (press?.counted) press.selectionChanged = true;
        if (pointerType === "touch") {
          setMenu(null);
          clearTimeout(touchTimer);
          touchTimer = setTimeout(() => {
            const selection = readSelection(view, doc, index, false);
            if (!selection) return;
            const rect = selection.range.getBoundingClientRect();
            if (rect.width === 0 && rect.height === 0) return;
            const offset = frameOffset(doc);
            show(selection, rect.left + offset.x, rect.bottom + offset.y, "touch", rect.top + offset.y);
          }, TOUCH_SELECTION_SETTLE_MS);
        }
        const current = readSelection(view, doc, index, false);
        if (current) remember(current);
      };

      const onPointerUp = (event: PointerEvent) => {
        const ended = press;
        press = null;
        if (!ended || !dragOpensMenu(ended, { x: event.clientX, y: event.clientY, primary: event.button === 0 && !event.ctrlKey })) return;
        const offset = frameOffset(doc);
        const x = event.clientX + offset.x;
        const y = event.clientY + offset.y + DRAG_OFFSET_PX;
        // A context menu opened meanwhile cancels this timer.
        dragTimer = setTimeout(() => {
          const selection = readSelection(view, doc, index, false);
          if (!selection) setMenu(null);
          else show(selection, x, y, "drag");
        }, DRAG_DELAY_MS);
      };

      const onContextMenu = (event: MouseEvent) => {
        // A touch's long press, or a menu opened from the keyboard, is the system's.
        if (pointerType === "touch" || event.button !== 2) return;
        clearTimeout(dragTimer);
        if (press) press.contextMenuOpened = true;
        press = null;
        const selection = readSelection(view, doc, index, true);
        if (!selection) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        const offset = frameOffset(doc);
        show(selection, event.clientX + offset.x, event.clientY + offset.y, "contextmenu");
      };

      // Keys pressed in the book stay in its frame; Escape there closes the menu too.
      const onKeyDown = (event: KeyboardEvent) => {
        if (event.key === "Escape") setMenu(null);
      };

      doc.addEventListener("pointerdown", onPointerDown, true);
      doc.addEventListener("keydown", onKeyDown);
      doc.addEventListener("selectionchange", onSelectionChange);
      doc.addEventListener("pointerup", onPointerUp);
      doc.addEventListener("contextmenu", onContextMenu, true);
      detachers.set(doc, () => {
        doc.removeEventListener("pointerdown", onPointerDown, true);
        doc.removeEventListener("keydown", onKeyDown);
        doc.removeEventListener("selectionchange", onSelectionChange);
        doc.removeEventListener("pointerup", onPointerUp);
        doc.removeEventListener("contextmenu", onContextMenu, true);
        detachers.delete(doc);
      });
    };

    const attachLoaded = () => {
      try {
        for (const { doc, index } of view.renderer?.getContents() ?? []) attach(doc, index);
      } catch (error) {
        console.error("Could not attach selection menus to open sections", error);
      }
    };
    const onLoad = (event: Event) => {
      const { doc, index } = (event as CustomEvent<{ doc: Document; index: number }>).detail;
      attach(doc, index);
    };
    view.addEventListener("load", onLoad);
    attachLoaded();
    const early = setTimeout(attachLoaded, 50);
    const late = setTimeout(attachLoaded, 250);

    return () => {
      view.removeEventListener("load", onLoad);
      clearTimeout(early);
      clearTimeout(late);
      clearTimeout(dragTimer);
      clearTimeout(touchTimer);
      for (const detach of [...detachers.values()]) detach();
      setMenu(null);
    };
  }, [view, store, setMenu]);
}
