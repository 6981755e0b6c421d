import { atom, useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect } from "react";
import { invoke, subscribe } from "./commands";
import { isMobilePlatform } from "./device";

export const NO_INSET_PX = 8;
export const STATUS_COLUMN_MIN_PX = 44;
export const STATUS_GAP_PX = 8;
export const VERTICAL_CLASS = "vertical-bars";
export const STATUS_HEIGHT_VAR = "--vertical-status-height";
export const SETTLE_TIMEOUT_MS = 450;
export const SETTLE_QUIET_MS = 70;
export const SETTLE_NO_EVENT_MS = 120;
export const LAYOUT_EASING = "cubic-bezier(0.25, 0.1, 0.25, 1)";

const DEVICE_LAYOUT_EVENT = "plugin:device-layout|layout";

export type BarEdge = "left" | "right";

export interface Insets {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ActiveRect extends Rect {
  active: boolean;
}

/** The screen layout that a phone's `device-layout` plugin reports. */
export interface DeviceLayout {
  width?: number;
  divisions?: ActiveRect[];
  verticalBarEdge?: BarEdge | null;
  occlusions?: ActiveRect[];
  statusBar?: Rect | null;
}

export interface Fold {
  x: number;
  width: number;
}

export interface SafeAreaLayout {
  insets: Insets;
  appSafeTop: number;
  viewportWidth: number;
  verticalBarEdge: BarEdge | null;
  statusColumnBottom: number | null;
  fold: Fold | null;
}

export interface ResolvedDeviceLayout {
  verticalBarEdge: BarEdge | null;
  statusColumnBottom: number | null;
  fold: Fold | null;
}

export const safeAreaLayoutAtom = atom<SafeAreaLayout>({
  insets: { top: 0, right: 0, bottom: 0, left: 0 },
  appSafeTop: 0,
  viewportWidth: typeof window === "undefined" ? 0 : window.innerWidth,
  verticalBarEdge: null,
  statusColumnBottom: null,
  fold: null,
});

export function useSafeAreaLayout(): SafeAreaLayout {
  return useAtomValue(safeAreaLayoutAtom);
}

export function resolveDeviceLayout(
  insets: Insets,
  isIos: boolean,
  layout: DeviceLayout | null,
): ResolvedDeviceLayout {
  let edge: BarEdge | null = null;
  if (layout && Array.isArray(layout.divisions)) {
    edge = layout.verticalBarEdge ?? null;
  } else if (isIos && insets.top < NO_INSET_PX) {
    if (insets.right >= STATUS_COLUMN_MIN_PX && insets.left < NO_INSET_PX) edge = "right";
    else if (insets.left >= STATUS_COLUMN_MIN_PX && insets.right < NO_INSET_PX) edge = "left";
  }

  let counted: ActiveRect[] = [];
  if (edge && layout && typeof layout.width === "number") {
    const width = layout.width;
    counted = (layout.occlusions ?? []).filter((o) => {
      if (!o.active) return false;
      const centre = o.x + o.width / 2;
      return edge === "right" ? centre > width - insets.right : centre < insets.left;
    });
  }

  let statusColumnBottom: number | null = null;
  if (counted.length > 0) {
    statusColumnBottom = Math.round(Math.max(...counted.map((o) => o.y + o.height)));
  } else if (edge && layout?.statusBar && layout.statusBar.height > layout.statusBar.width) {
    statusColumnBottom = Math.round(layout.statusBar.y + layout.statusBar.height);
  }

  const division = (layout?.divisions ?? []).find((d) => d.active && d.height > d.width);
  const fold = division ? { x: Math.round(division.x), width: Math.round(division.width) } : null;

  return { verticalBarEdge: edge, statusColumnBottom, fold };
}

function sameLayout(a: SafeAreaLayout, b: SafeAreaLayout): boolean {
  return (
    a.insets.top === b.insets.top &&
    a.insets.right === b.insets.right &&
    a.insets.bottom === b.insets.bottom &&
    a.insets.left === b.insets.left &&
    a.appSafeTop === b.appSafeTop &&
    a.viewportWidth === b.viewportWidth &&
    a.verticalBarEdge === b.verticalBarEdge &&
    a.statusColumnBottom === b.statusColumnBottom &&
    a.fold?.x === b.fold?.x &&
    a.fold?.width === b.fold?.width
  );
}

export interface ReaderSettleWatch {
  settled(): Promise<void>;
}

/**
 * Resolves once the book view has stopped moving: quiet for 70 ms after its
 * last "relocate" (120 ms when none came), or at the hard limit.
 */
export function watchReaderSettle(timeout = SETTLE_TIMEOUT_MS): ReaderSettleWatch {
  const view = document.querySelector("foliate-view");
  let quietTimer: ReturnType<typeof setTimeout> | undefined;
  let hardTimer: ReturnType<typeof setTimeout> | undefined;
  let resolve!: () => void;
  const done = new Promise<void>((r) => (resolve = r));

  const finish = () => {
    clearTimeout(quietTimer);
    clearTimeout(hardTimer);
    view?.removeEventListener("relocate", onRelocate);
    resolve();
  };
  function onRelocate() {
    clearTimeout(quietTimer);
    quietTimer = setTimeout(finish, SETTLE_QUIET_MS);
  }

  hardTimer = setTimeout(finish, view ? timeout : 0);
  if (view) {
    view.addEventListener("relocate", onRelocate);
    quietTimer = setTimeout(finish, SETTLE_NO_EVENT_MS);
  }
  return { settled: () => done };
}

type ViewTransitionDocument = Document & {
  startViewTransition?: (update: () => Promise<void> | void) => unknown;
};

/** Applies a layout change, inside a view transition when the page can animate. */
export function runLayoutTransition(update: () => void): void {
  const doc = document as ViewTransitionDocument;
  const reducedMotion = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  if (typeof doc.startViewTransition !== "function" || reducedMotion || doc.visibilityState !== "visible") {
    update();
    return;
  }
  doc.startViewTransition(async () => {
    const watch = watchReaderSettle();
    update();
    await watch.settled();
  });
}

function createProbe(): HTMLElement {
  const probe = document.createElement("div");
  probe.setAttribute("aria-hidden", "true");
  probe.style.cssText = [
    "position:fixed",
    "top:0",
    "left:0",
    "width:0",
    "height:0",
    "visibility:hidden",
    "pointer-events:none",
    "padding-top:env(safe-area-inset-top, 0px)",
    "padding-right:env(safe-area-inset-right, 0px)",
    "padding-bottom:env(safe-area-inset-bottom, 0px)",
    "padding-left:env(safe-area-inset-left, 0px)",
    "margin-top:var(--app-safe-top, 0px)",
  ].join(";");
  document.body.appendChild(probe);
  return probe;
}

const px = (value: string) => Number.parseFloat(value) || 0;

function isIosPlatform(): boolean {
  return isMobilePlatform() && !/android/i.test(navigator.userAgent);
}

/** Keeps the safe-area atom, the vertical-bar classes and the status height current. */
export function useTrackSafeAreaLayout(): void {
  const store = useStore();
  const setLayout = useSetAtom(safeAreaLayoutAtom);

  useEffect(() => {
    const root = document.documentElement;
    const probe = createProbe();
    const ios = isIosPlatform();
    let frame: number | null = null;
    let serial = 0;
    let first = true;
    let lastWidth = 0;
    let lastHeight = 0;
    let lastFold: Fold | null = null;
    let pluginLayout: DeviceLayout | null = null;
    let eventSeen = false;
    let disposed = false;

    const apply = (next: SafeAreaLayout) => {
      root.classList.toggle(VERTICAL_CLASS, next.verticalBarEdge !== null);
      root.classList.toggle("vertical-bars-left", next.verticalBarEdge === "left");
      root.classList.toggle("vertical-bars-right", next.verticalBarEdge === "right");
      if (next.statusColumnBottom !== null) {
        root.style.setProperty(STATUS_HEIGHT_VAR, `${next.statusColumnBottom + STATUS_GAP_PX}px`);
      } else {
        root.style.removeProperty(STATUS_HEIGHT_VAR);
      }
      if (!sameLayout(store.get(safeAreaLayoutAtom), next)) setLayout(next);
    };

    const update = () => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = null;
        const mine = ++serial;
        const style = getComputedStyle(probe);
        const insets = {
          top: px(style.paddingTop),
          right: px(style.paddingRight),
          bottom: px(style.paddingBottom),
          left: px(style.paddingLeft),
        };
        const width = window.innerWidth;
        const height = window.innerHeight;
        const resolved = resolveDeviceLayout(insets, ios, pluginLayout);
        if (mine !== serial || disposed) return;
        const next: SafeAreaLayout = { insets, appSafeTop: px(style.marginTop), viewportWidth: width, ...resolved };
        const foldChanged = lastFold?.x !== resolved.fold?.x || lastFold?.width !== resolved.fold?.width;
        if (!first && width === lastWidth && height === lastHeight && foldChanged) {
          runLayoutTransition(() => apply(next));
        } else {
          apply(next);
        }
        first = false;
        lastWidth = width;
        lastHeight = height;
        lastFold = resolved.fold;
      });
    };

    update();
    window.addEventListener("resize", update);
    window.addEventListener("orientationchange", update);
    const viewport = window.visualViewport;
    viewport?.addEventListener("resize", update);

    let unsubscribe = () => {};
    if (ios) {
      unsubscribe = subscribe<DeviceLayout>(DEVICE_LAYOUT_EVENT, (event) => {
        eventSeen = true;
        pluginLayout = event.payload;
        update();
      });
      invoke<unknown>("plugin:device-layout|get_layout").then(
        (answer) => {
          if (disposed || eventSeen) return;
          if (answer && typeof answer === "object" && Object.keys(answer).length > 0) {
            pluginLayout = answer as DeviceLayout;
            update();
          }
        },
        () => {},
      );
    }

    return () => {
      disposed = true;
      if (frame !== null) cancelAnimationFrame(frame);
      window.removeEventListener("resize", update);
      window.removeEventListener("orientationchange", update);
      viewport?.removeEventListener("resize", update);
      unsubscribe();
      probe.remove();
      root.style.removeProperty(STATUS_HEIGHT_VAR);
    };
  }, [store, setLayout]);
}
