import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { freshStore } from "../test/jotai";
import type { FoliateView } from "./foliate";
import { useReaderNavigation } from "./navigation";

/** A view that counts its turns, and one loaded section document wired by the hook. */
function openSection() {
  const view = { prev: vi.fn(async () => {}), next: vi.fn(async () => {}), renderer: { getContents: () => [] } } as unknown as FoliateView;
  const { wrapper } = freshStore();
  const { result } = renderHook(() => useReaderNavigation(view, false, false), { wrapper });
  const section = document.implementation.createHTMLDocument("chapter");
  section.body.innerHTML = "<p>Call me Ishmael.</p>";
  result.current.onSectionLoad(section);
  const press = (key: string, init: KeyboardEventInit = {}) =>
    section.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  return { view, press };
}

describe("keys inside a section of the book", () => {
  it.each([
    [{}, 1],
    [{ shiftKey: true }, 0],
    [{ altKey: true }, 0],
    [{ ctrlKey: true }, 0],
  ])("ArrowRight with %j turns %i pages", (modifiers, turns) => {
    const { view, press } = openSection();
    press("ArrowRight", modifiers);
    expect(vi.mocked(view.next)).toHaveBeenCalledTimes(turns);
  });

  it("hand Escape to the top document, where dialogs and menus listen", () => {
    const { press } = openSection();
    const heard = vi.fn();
    window.addEventListener("keydown", heard);
    press("Escape");
    window.removeEventListener("keydown", heard);
    expect(heard).toHaveBeenCalledWith(expect.objectContaining({ key: "Escape" }));
  });
});
