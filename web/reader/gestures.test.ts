import { describe, expect, it, vi } from "vitest";
import {
  bindReaderGestures,
  classifyReaderTouchEnd,
  getReaderTapZone,
  getReaderTouchDirection,
  isInteractiveReaderTarget,
  type ReaderGestureHandlers,
} from "./gestures";

describe("tap zones", () => {
  // x in the section document, frame left, view left, view width → zone
  it.each([
    [10, 0, 0, 900, "prev"],
    [299, 0, 0, 900, "prev"],
    [300, 0, 0, 900, "middle"],
    [600, 0, 0, 900, "middle"],
    [601, 0, 0, 900, "next"],
    [100, 600, 50, 900, "next"], // a frame further right: 600 + 100 − 50 lies in the last third
    [100, 250, 300, 900, "prev"],
  ])("x %s, frame %s, view %s+%s → %s", (x, frameLeft, viewLeft, width, zone) => {
    expect(getReaderTapZone(x, frameLeft, viewLeft, width)).toBe(zone);
  });
});

describe("touch classification", () => {
  it.each([
    [7, 7, null],
    [20, 10, "horizontal"],
    [13.5, 10, null], // exactly 1.35 ×: not more
    [10, 20, "vertical"],
    [10, 11.5, null],
  ])("direction of %s, %s is %s", (dx, dy, direction) => expect(getReaderTouchDirection(dx, dy)).toBe(direction));

  it.each([
    [11, -11, "tap"],
    [12, 0, "other"],
    [65, 40, "swipe-prev"],
    [-65, 40, "swipe-next"],
    [65, 50, "other"], // 65 is not more than 1.35 × 50
    [64, 0, "other"],
  ])("release after %s, %s is %s", (dx, dy, kind) => expect(classifyReaderTouchEnd(dx, dy)).toBe(kind));

  it("leaves links, buttons and form controls to themselves", () => {
    document.body.innerHTML = '<p id="text">word <a href="#n" id="link"><b id="inner">note</b></a></p><div role="button" id="fake">x</div>';
    expect(isInteractiveReaderTarget(document.getElementById("text"))).toBe(false);
    expect(isInteractiveReaderTarget(document.getElementById("inner")!.firstChild)).toBe(true);
    expect(isInteractiveReaderTarget(document.getElementById("fake"))).toBe(true);
  });
});

function handlers(overrides: Partial<ReaderGestureHandlers> = {}): ReaderGestureHandlers {
  return {
    hasSelection: () => false,
    isInteractiveTarget: () => false,
    isAnnotationAt: () => false,
    isScrollSettling: () => false,
    shouldSuppressClick: () => false,
    suppressSyntheticClick: vi.fn(),
    suppressTaps: vi.fn(),
    getSectionIndex: () => 0,
    onTapZone: vi.fn(),
    onSwipe: vi.fn(),
    ...overrides,
  };
}

describe("clicks on the page", () => {
  const click = (target: HTMLElement, init: MouseEventInit) =>
    target.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ...init }));

  it("turn by zone when nothing is selected, and are left alone otherwise", () => {
    const page = document.createElement("div");
    document.body.append(page);
    const plain = handlers();
    const detach = bindReaderGestures(page, plain);
    click(page, { clientX: 700, detail: 1 });
    expect(plain.onTapZone).toHaveBeenCalledWith(700);
    detach();
    click(page, { clientX: 700, detail: 1 });
    expect(plain.onTapZone).toHaveBeenCalledTimes(1);

    for (const overrides of [{ hasSelection: () => true }, { isScrollSettling: () => true }, { isAnnotationAt: () => true }]) {
      const h = handlers(overrides);
      const off = bindReaderGestures(page, h);
      click(page, { clientX: 700, detail: 1 });
      expect(h.onTapZone).not.toHaveBeenCalled();
      off();
    }
  });

  it("swallow the click that follows a handled touch", () => {
    const page = document.createElement("div");
    const h = handlers({ shouldSuppressClick: () => true });
    bindReaderGestures(page, h);
    const event = new MouseEvent("click", { bubbles: true, cancelable: true, clientX: 700, detail: 1 });
    page.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(h.onTapZone).not.toHaveBeenCalled();
  });
});
