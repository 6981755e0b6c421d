import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshStore } from "../test/jotai";
import { readerVisibleAtom } from "./atoms";
import { ReadingBuddy } from "./ReadingBuddy";

vi.mock("./companionAnimation", () => ({ useCompanionAnimation: () => ({}), COMPANION_SCALE: { cat: 1, dog: 1.6 } }));
vi.mock("../settings/CompanionSprite", () => ({
  CompanionSprite: ({ playing }: { playing: boolean }) => <span data-testid="sprite" data-playing={String(playing)} />,
}));

class StillResizeObserver {
  observe() {}
  disconnect() {}
}

beforeEach(() => vi.stubGlobal("ResizeObserver", StillResizeObserver));
afterEach(() => vi.unstubAllGlobals());

describe("the reading companion", () => {
  it("animates only while the book is shown, not behind the tab screens", () => {
    const container = document.createElement("div");
    container.getBoundingClientRect = () => ({ width: 800, height: 600 }) as DOMRect;
    const { store, wrapper } = freshStore();
    store.set(readerVisibleAtom, true);
    const { getByTestId } = render(<ReadingBuddy container={container} view={null} />, { wrapper });
    expect(getByTestId("sprite").dataset.playing).toBe("true");
    act(() => store.set(readerVisibleAtom, false));
    expect(getByTestId("sprite").dataset.playing).toBe("false");
    act(() => store.set(readerVisibleAtom, true));
    expect(getByTestId("sprite").dataset.playing).toBe("true");
  });

  it("takes a quick press and release for a tap even when the page handles the release late", () => {
    const container = document.createElement("div");
    container.getBoundingClientRect = () => ({ width: 800, height: 600 }) as DOMRect;
    const { wrapper } = freshStore();
    const { getByRole, queryByRole } = render(<ReadingBuddy container={container} view={null} />, { wrapper });
    const button = getByRole("button");
    // Both events happen at once; the page only gets to the release a second later.
    const press = (type: string) => Object.assign(new MouseEvent(type, { bubbles: true, clientX: 5, clientY: 5, button: 0 }), { pointerId: 1, pointerType: "mouse" });
    const down = press("pointerdown");
    const up = press("pointerup");
    vi.useFakeTimers({ now: Date.now(), toFake: ["Date"] });
    try {
      act(() => void button.dispatchEvent(down));
      vi.setSystemTime(Date.now() + 1_000);
      act(() => void button.dispatchEvent(up));
    } finally {
      vi.useRealTimers();
    }
    expect(queryByRole("dialog")).not.toBeNull();
  });
});
