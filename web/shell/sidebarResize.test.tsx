import { act, fireEvent, render, screen } from "@testing-library/react";
import { createStore, Provider, useAtomValue } from "jotai";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { isSidebarResizingAtom, rightSideBarWidthAtom, useResizableSidebar, type ResizableSidebarOptions } from "./sidebarResize";

/** The key-value store over a real settings.json holding `initial`, with every write recorded. */
function storeBridge(initial: Record<string, unknown> = {}) {
  const bridge = installFakeBridge();
  const file = join(bridge.folders.AppData, "settings.json");
  writeFileSync(file, JSON.stringify(initial));
  const writes: string[] = [];
  const { invoke } = window.__OVREL_IPC__!;
  window.__OVREL_IPC__!.invoke = (cmd, args, options) => {
    const { key, value } = (args ?? {}) as { key: string; value: unknown };
    if (cmd === "plugin:store|set") writes.push(`set ${key}=${JSON.stringify(value)}`);
    if (cmd === "plugin:store|save") writes.push("save");
    return invoke(cmd, args, options);
  };
  return { writes, stored: () => JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown> };
}

function Panel(options: ResizableSidebarOptions) {
  const { width, panelRef, handleProps } = useResizableSidebar(options);
  const resizing = useAtomValue(isSidebarResizingAtom);
  return (
    <aside ref={panelRef} data-testid="panel" style={{ width }} data-resizing={resizing}>
      <div data-testid="handle" {...handleProps} />
    </aside>
  );
}

function renderPanel(options: ResizableSidebarOptions) {
  const store = createStore();
  const view = render(
    <Provider store={store}>
      <Panel {...options} />
    </Provider>,
  );
  return { store, ...view };
}

const settle = () => act(async () => {});
const handle = () => screen.getByTestId("handle");
const panel = () => screen.getByTestId("panel");

async function drag(to: number[], end: "pointerUp" | "pointerCancel" | "lostPointerCapture" = "pointerUp") {
  fireEvent.pointerDown(handle(), { button: 0, pointerId: 7, clientX: 300 });
  for (const x of to) fireEvent.pointerMove(handle(), { pointerId: 7, clientX: x });
  const resizing = panel().dataset.resizing;
  await act(async () => {
    fireEvent[end](document, { pointerId: 7 });
  });
  return resizing;
}

afterEach(() => {
  localStorage.clear();
  document.body.removeAttribute("style");
});

describe("resizing the left side bar", () => {
  it.each([
    [150, 200],
    [700, 600],
    [333.6, 334],
  ])("a drag to x = %d gives %d pixels, stored once on release", async (x, width) => {
    const { writes, stored } = storeBridge();
    renderPanel({ direction: "left" });
    await settle();
    fireEvent.pointerDown(handle(), { button: 0, pointerId: 7, clientX: 300 });
    fireEvent.pointerMove(handle(), { pointerId: 7, clientX: 250 });
    fireEvent.pointerMove(handle(), { pointerId: 7, clientX: x });
    expect(panel().style.width).toBe(`${width}px`);
    expect(document.body.style.cursor).toBe("col-resize");
    expect(writes).toEqual([]);
    await act(async () => {
      fireEvent.pointerUp(document, { pointerId: 7 });
    });
    expect(writes).toEqual([`set sidebarWidth=${width}`, "save"]);
    expect(stored().sidebarWidth).toBe(width);
    expect(document.body.style.cursor).toBe("");
  });

  it("a click without moving stores nothing", async () => {
    const { writes } = storeBridge();
    renderPanel({ direction: "left" });
    await settle();
    await drag([]);
    expect(writes).toEqual([]);
    expect(panel().style.width).toBe("288px");
  });

  it.each([
    [412, "412px"],
    [0, "288px"],
    ["wide", "288px"],
  ])("starts from a stored width of %o at %s", async (stored, width) => {
    storeBridge({ sidebarWidth: stored });
    renderPanel({ direction: "left" });
    await settle();
    expect(panel().style.width).toBe(width);
  });

  it("only the primary button starts a drag", async () => {
    const { writes } = storeBridge();
    renderPanel({ direction: "left" });
    await settle();
    fireEvent.pointerDown(handle(), { button: 2, pointerId: 7, clientX: 300 });
    fireEvent.pointerMove(handle(), { pointerId: 7, clientX: 400 });
    await act(async () => {
      fireEvent.pointerUp(document, { pointerId: 7 });
    });
    expect(writes).toEqual([]);
    expect(panel().style.width).toBe("288px");
  });
});

describe("resizing the right side bar", () => {
  it("measures from the window's right edge and keeps the width in local storage, not settings.json", async () => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1400 });
    const { writes } = storeBridge();
    const { store } = renderPanel({ sidebar: "right" });
    await settle();
    await drag([1100, 1000]);
    expect(store.get(rightSideBarWidthAtom)).toBe(400);
    expect(JSON.parse(localStorage.getItem("rightSideBarWidthAtom")!)).toBe(400);
    expect(panel().style.width).toBe("400px");
    expect(writes).toEqual([]);
  });
});

describe("the resizing flag", () => {
  it.each(["pointerUp", "pointerCancel", "lostPointerCapture"] as const)(
    "is on during a drag and off after %s",
    async (end) => {
      storeBridge();
      renderPanel({ direction: "left" });
      await settle();
      expect(await drag([400], end)).toBe("true");
      expect(panel().dataset.resizing).toBe("false");
    },
  );

  it("is off again when the panel goes away mid-drag, and the width is still kept", async () => {
    const { writes } = storeBridge();
    const { store, unmount } = renderPanel({ direction: "left" });
    await settle();
    fireEvent.pointerDown(handle(), { button: 0, pointerId: 7, clientX: 300 });
    fireEvent.pointerMove(handle(), { pointerId: 7, clientX: 420 });
    expect(store.get(isSidebarResizingAtom)).toBe(true);
    await act(async () => unmount());
    expect(store.get(isSidebarResizingAtom)).toBe(false);
    expect(document.body.style.userSelect).toBe("");
    await vi.waitFor(() => expect(writes).toEqual(["set sidebarWidth=420", "save"]));
  });
});
