import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { isEditableElement, useKeyboardInset } from "./keyboardInset";

class FakeViewport extends EventTarget {
  height = 800;
  offsetTop = 0;
}

let viewport: FakeViewport;
const root = document.documentElement;
const inset = () => root.style.getPropertyValue("--app-keyboard-inset");

function setWindowHeight(height: number) {
  Object.defineProperty(window, "innerHeight", { value: height, configurable: true });
  act(() => void window.dispatchEvent(new Event("resize")));
}

function setViewportHeight(height: number) {
  viewport.height = height;
  act(() => void viewport.dispatchEvent(new Event("resize")));
}

function field() {
  const input = document.createElement("input");
  document.body.appendChild(input);
  return input;
}

beforeEach(() => {
  viewport = new FakeViewport();
  Object.defineProperty(window, "visualViewport", { value: viewport, configurable: true });
  Object.defineProperty(window, "innerHeight", { value: 800, configurable: true });
});

afterEach(() => {
  document.body.innerHTML = "";
});

describe("the keyboard inset", () => {
  it("stays 0px when a desktop window shrinks with nothing editable focused", () => {
    renderHook(() => useKeyboardInset());
    expect(inset()).toBe("0px");
    viewport.height = 500;
    setWindowHeight(500);
    expect(inset()).toBe("0px");
    expect(root).not.toHaveClass("app-keyboard-focused");
  });

  it("measures a focused field against the window's current size, not an old, taller one", () => {
    renderHook(() => useKeyboardInset());
    viewport.height = 500;
    setWindowHeight(500);
    const input = field();
    act(() => input.focus());
    expect(root).toHaveClass("app-keyboard-focused");
    expect(inset()).toBe("0px");
  });

  it("takes the height an on-screen keyboard covers while a field has focus", () => {
    renderHook(() => useKeyboardInset());
    const input = field();
    act(() => input.focus());
    setViewportHeight(500);
    expect(inset()).toBe("300px");
    expect(root).toHaveClass("app-keyboard-focused");

    act(() => input.blur());
    expect(inset()).toBe("0px");
    expect(root).not.toHaveClass("app-keyboard-focused");
  });

  it("keeps the inset when focus moves from one field to another", () => {
    renderHook(() => useKeyboardInset());
    const first = field();
    const second = field();
    act(() => first.focus());
    setViewportHeight(520);
    act(() => second.focus());
    expect(inset()).toBe("280px");
  });

  it("counts the viewport's top offset and rounds to whole pixels", () => {
    renderHook(() => useKeyboardInset());
    const input = field();
    act(() => input.focus());
    viewport.offsetTop = 20.4;
    setViewportHeight(499.3);
    expect(inset()).toBe("280px");
  });

  it("removes the class when unmounted", () => {
    const hook = renderHook(() => useKeyboardInset());
    act(() => field().focus());
    hook.unmount();
    expect(root).not.toHaveClass("app-keyboard-focused");
  });
});

describe("isEditableElement", () => {
  const make = (html: string) => {
    document.body.innerHTML = html;
    return document.body.firstElementChild;
  };
  it.each([
    ["<input>", true],
    ['<input type="search">', true],
    ['<input type="checkbox">', false],
    ["<input readonly>", false],
    ["<textarea></textarea>", true],
    ["<button></button>", false],
  ])("%s → %s", (html, editable) => {
    expect(isEditableElement(make(html))).toBe(editable);
  });

  it("counts editable content", () => {
    const div = make("<div></div>") as HTMLElement;
    Object.defineProperty(div, "isContentEditable", { value: true });
    expect(isEditableElement(div)).toBe(true);
  });
});
