// Shows the reader where an artifact came from: the book view moves to the
// artifact's passage and paints it for a moment. One flash at a time; a new
// one removes the last at once.
import { useAtomValue } from "jotai";
import { useCallback, useEffect, useRef } from "react";
import { foliateViewAtom } from "../../reader/atoms";
import type { FoliateView } from "../../reader/foliate";

export const FLASH_MS = 1_000;

interface Annotation {
  value: string;
}

/** The book view's annotations: added by CFI, drawn when the view asks through "draw-annotation". */
type AnnotatingView = FoliateView & {
  addAnnotation(annotation: Annotation): Promise<unknown>;
  deleteAnnotation(annotation: Annotation): Promise<unknown>;
};

interface DrawAnnotationEvent {
  detail: { draw(drawer: typeof drawFlash): void; annotation: unknown };
}

interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

const SVG_NS = "http://www.w3.org/2000/svg";

/** The flash's picture over the range's rectangles: yellow at 30 %, multiplied into the page. */
export function drawFlash(rects: Rect[]): SVGElement {
  const group = document.createElementNS(SVG_NS, "g");
  group.setAttribute("fill", "yellow");
  group.style.opacity = "0.3";
  group.style.mixBlendMode = "multiply";
  for (const { left, top, width, height } of rects) {
    const rect = document.createElementNS(SVG_NS, "rect");
    rect.setAttribute("x", String(left));
    rect.setAttribute("y", String(top));
    rect.setAttribute("width", String(width));
    rect.setAttribute("height", String(height));
    group.append(rect);
  }
  return group;
}

interface Flash {
  view: AnnotatingView;
  annotation: Annotation;
  timer: ReturnType<typeof setTimeout>;
}

function unflash(flash: Flash): void {
  clearTimeout(flash.timer);
  flash.view.deleteAnnotation(flash.annotation).catch(() => {
    // The section is gone from the view already, and the flash with it.
  });
}

export function useArtifactFlash(onLocationChange: (cfi: string) => void): (cfi: string) => void {
  const view = useAtomValue(foliateViewAtom) as AnnotatingView | undefined;
  const current = useRef<Flash | null>(null);

  useEffect(() => {
    if (!view) return;
    const onDraw = (event: Event) => {
      const { draw, annotation } = (event as unknown as DrawAnnotationEvent).detail;
      if (annotation === current.current?.annotation) draw(drawFlash);
    };
    // The passage may sit in a section the view loads only after moving there.
    const onOverlay = () => {
      const flash = current.current;
      if (flash) flash.view.addAnnotation(flash.annotation).catch(() => {});
    };
    view.addEventListener("draw-annotation", onDraw);
    view.addEventListener("create-overlay", onOverlay);
    return () => {
      view.removeEventListener("draw-annotation", onDraw);
      view.removeEventListener("create-overlay", onOverlay);
      if (current.current) unflash(current.current);
      current.current = null;
    };
  }, [view]);

  return useCallback(
    (cfi: string) => {
      if (current.current) unflash(current.current);
      current.current = null;
      onLocationChange(cfi);
      if (!view) return;
      const flash: Flash = {
        view,
        annotation: { value: cfi },
        timer: setTimeout(() => {
          if (current.current !== flash) return;
          current.current = null;
          unflash(flash);
        }, FLASH_MS),
      };
      current.current = flash;
      view.addAnnotation(flash.annotation).catch((error: unknown) => console.warn("Could not mark the artifact:", error));
    },
    [view, onLocationChange],
  );
}
