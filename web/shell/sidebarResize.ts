// Resizing the reader's side bars by dragging their edge. A drag writes the
// panel's inline width on every move without re-rendering; the width is
// committed once, on release: the right bar's to local storage, the left bar's
// to `sidebarWidth` in settings.json.
import { atom, useAtomValue, useSetAtom, useStore } from "jotai";
import { atomWithStorage } from "jotai/utils";
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { load } from "../platform/store";

export const SIDEBAR_SETTINGS_FILE = "settings.json";
export const SIDEBAR_WIDTH_KEY = "sidebarWidth";
export const DEFAULT_SIDEBAR_WIDTH = 288;

export const rightSideBarWidthAtom = atomWithStorage("rightSideBarWidthAtom", DEFAULT_SIDEBAR_WIDTH, undefined, {
  getOnInit: true,
});
/** The number of side-bar drags in progress. */
export const sidebarResizeCountAtom = atom(0);
/** True while a side bar is dragged; the book view holds its layout still meanwhile. */
export const isSidebarResizingAtom = atom((get) => get(sidebarResizeCountAtom) > 0);

export interface ResizableSidebarOptions {
  minWidth?: number;
  maxWidth?: number;
  defaultWidth?: number;
  /** "right": the bar sits at the window's right edge, so its width grows as the pointer moves left. */
  direction?: "left" | "right";
  sidebar?: string;
}

interface Drag {
  pointerId: number;
  lastWidth: number | null;
  end: () => void;
}

export function useResizableSidebar({
  minWidth = 200,
  maxWidth = 600,
  defaultWidth = DEFAULT_SIDEBAR_WIDTH,
  direction = "right",
  sidebar,
}: ResizableSidebarOptions = {}) {
  const store = useStore();
  const setResizeCount = useSetAtom(sidebarResizeCountAtom);
  const rightWidth = useAtomValue(rightSideBarWidthAtom);
  const isRight = sidebar === "right";
  const [ownWidth, setOwnWidth] = useState(defaultWidth);
  const panelRef = useRef<HTMLElement | null>(null);
  const drag = useRef<Drag | null>(null);
  const limits = useRef({ minWidth, maxWidth, direction, isRight });
  limits.current = { minWidth, maxWidth, direction, isRight };

  useEffect(() => {
    if (isRight) return;
    let mounted = true;
    (async () => {
      try {
        const settings = await load(SIDEBAR_SETTINGS_FILE);
        return await settings.get<unknown>(SIDEBAR_WIDTH_KEY);
      } catch (error) {
        console.error("Failed to get sidebar width:", error);
        return undefined;
      }
    })().then((stored) => {
      if (typeof stored === "number" && stored !== 0 && mounted && !drag.current) setOwnWidth(stored);
    });
    return () => {
      mounted = false;
    };
  }, [sidebar, isRight]);

  // A drag still running when the component goes away ends the same way.
  useEffect(() => () => drag.current?.end(), []);

  const commit = useCallback(
    (width: number) => {
      if (limits.current.isRight) {
        store.set(rightSideBarWidthAtom, width);
        return;
      }
      setOwnWidth(width);
      (async () => {
        const settings = await load(SIDEBAR_SETTINGS_FILE);
        await settings.set(SIDEBAR_WIDTH_KEY, width);
        await settings.save();
      })().catch((error: unknown) => console.error("Failed to save sidebar width:", error));
    },
    [store],
  );

  const onPointerDown = useCallback(
    (event: ReactPointerEvent<HTMLElement>) => {
      if (event.button !== 0 || !panelRef.current || drag.current) return;
      event.preventDefault();
      event.stopPropagation();
      const handle = event.currentTarget;
      const pointerId = event.pointerId;
      try {
        handle.setPointerCapture(pointerId);
      } catch {
        // The pointer is already gone; the end events below still come.
      }
      setResizeCount((count) => count + 1);

      const body = document.body.style;
      const saved = { userSelect: body.userSelect, cursor: body.cursor };
      body.userSelect = "none";
      body.cursor = "col-resize";

      const onEnd = (end: PointerEvent) => {
        if (end.pointerId === pointerId) current.end();
      };
      const events = ["pointerup", "pointercancel", "lostpointercapture"] as const;
      const current: Drag = {
        pointerId,
        lastWidth: null,
        end: () => {
          if (drag.current !== current) return;
          drag.current = null;
          for (const name of events) document.removeEventListener(name, onEnd);
          body.userSelect = saved.userSelect;
          body.cursor = saved.cursor;
          if (current.lastWidth !== null) commit(current.lastWidth);
          setResizeCount((count) => count - 1);
        },
      };
      for (const name of events) document.addEventListener(name, onEnd);
      drag.current = current;
    },
    [commit, setResizeCount],
  );

  const onPointerMove = useCallback((event: ReactPointerEvent<HTMLElement>) => {
    const current = drag.current;
    const panel = panelRef.current;
    if (!current || event.pointerId !== current.pointerId || !panel) return;
    const { minWidth, maxWidth, direction } = limits.current;
    const raw = direction === "right" ? window.innerWidth - event.clientX : event.clientX;
    const width = Math.round(Math.min(maxWidth, Math.max(minWidth, raw)));
    current.lastWidth = width;
    panel.style.width = `${width}px`;
  }, []);

  return {
    width: isRight ? rightWidth : ownWidth,
    panelRef,
    handleProps: { onPointerDown, onPointerMove },
  };
}
