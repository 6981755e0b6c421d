import { useEffect } from "react";

export const KEYBOARD_INSET_VAR = "--app-keyboard-inset";
export const KEYBOARD_FOCUSED_CLASS = "app-keyboard-focused";

/** Whether the element takes typed text (an on-screen keyboard would open for it). */
export function isEditableElement(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return !element.readOnly && !element.disabled;
  if (element instanceof HTMLInputElement) {
    const nonText = ["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"];
    return !nonText.includes(element.type) && !element.readOnly && !element.disabled;
  }
  return element instanceof HTMLElement && element.isContentEditable === true;
}

/**
 * Tracks the height an on-screen keyboard covers and publishes it as
 * `--app-keyboard-inset` on the document element.
 *
 * The inset is the tallest height seen less what the visual viewport shows.
 * It is only taken while an editable element has focus: with nothing to type
 * into no keyboard is open, so a window that merely got smaller (a desktop
 * window being resized) is not mistaken for one. While nothing editable has
 * focus the tallest height also follows the window, so a later focus measures
 * against the window's current size.
 */
export function useKeyboardInset(): void {
  useEffect(() => {
    const root = document.documentElement;
    let tallest = 0;

    const measure = (sizeChanged: boolean) => {
      const viewport = window.visualViewport;
      const shown = viewport?.height ?? window.innerHeight;
      const current = Math.max(window.innerHeight, shown);
      const editing = isEditableElement(document.activeElement);
      // Focus moving between fields passes through "nothing focused"; only a
      // change of size may lower the tallest height.
      tallest = !editing && sizeChanged ? current : Math.max(tallest, current);
      const inset = editing && viewport ? Math.max(0, tallest - viewport.height - viewport.offsetTop) : 0;
      root.style.setProperty(KEYBOARD_INSET_VAR, `${Math.round(inset)}px`);
      root.classList.toggle(KEYBOARD_FOCUSED_CLASS, editing);
    };
    const onSize = () => measure(true);
    const onFocus = () => measure(false);

    measure(true);
    const viewport = window.visualViewport;
    window.addEventListener("resize", onSize);
    document.addEventListener("focusin", onFocus);
    document.addEventListener("focusout", onFocus);
    viewport?.addEventListener("resize", onSize);
    viewport?.addEventListener("scroll", onSize);

    return () => {
      window.removeEventListener("resize", onSize);
      document.removeEventListener("focusin", onFocus);
      document.removeEventListener("focusout", onFocus);
      viewport?.removeEventListener("resize", onSize);
      viewport?.removeEventListener("scroll", onSize);
      root.classList.remove(KEYBOARD_FOCUSED_CLASS);
    };
  }, []);
}
