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

describe("touches that turn no page", () => {
  /** A touch event at (x, y) and time t; jsdom has no Touch objects, so the lists are plain ones. */
  const touch = (target: EventTarget, type: "touchstart" | "touchend", x: number, t: number) => {
    const event = new Event(type, { bubbles: true, cancelable: true });
    const point = [{ identifier: 1, clientX: x, clientY: 300 }];
    Object.defineProperty(event, "touches", { value: type === "touchend" ? [] : point });
    Object.defineProperty(event, "changedTouches", { value: point });
    Object.defineProperty(event, "timeStamp", { value: t });
    target.dispatchEvent(event);
  };

  function page() {
    document.body.innerHTML = '<p id="text">Call me Ishmael. <a href="#note" id="link">1</a> <button id="button">more</button></p>';
    const h = handlers({ isInteractiveTarget: isInteractiveReaderTarget });
    bindReaderGestures(document.body, h);
    return { h, at: (id: string) => document.getElementById(id)! };
  }

  // Each row: what happens, and whether a page turns (the first row of each pair is the control).
  it.each([
    ["a tap of 360 ms on text", "text", 360, true],
    ["a press of 361 ms on text", "text", 361, false],
    ["a quick tap on a link", "link", 100, false],
    ["a quick tap on a button", "button", 100, false],
  ])("%s: turns the page %s", (_, id, duration, turns) => {
    const { h, at } = page();
    touch(at(id), "touchstart", 700, 1000);
    touch(at(id), "touchend", 700, 1000 + duration);
    expect(vi.mocked(h.onTapZone).mock.calls).toEqual(turns ? [[700]] : []);
  });

  it.each([
    ["within the section where it began", [0, 0], [[1]]],
    ["in another section (the swipe already moved on)", [0, 1], []],
  ])("a swipe that ends %s", (_, sections, swipes) => {
    const indexes = [...sections];
    const h = handlers({ getSectionIndex: () => indexes.shift() });
    const page = document.createElement("div");
    bindReaderGestures(page, h);
    touch(page, "touchstart", 700, 0);
    touch(page, "touchend", 600, 100);
    expect(vi.mocked(h.onSwipe).mock.calls).toEqual(swipes);
  });
});
