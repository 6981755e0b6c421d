import { describe, expect, it } from "vitest";
import { previewingLabel } from "./pageState";
import { placeTray, sheetClosesAt, sheetDragOffset, type PlacementInput } from "./trayPlacement";

const anchor = { left: 300, top: 200, bottom: 240 };
const paragraph = { left: 100, top: 180, bottom: 260 };
const base: PlacementInput = { windowWidth: 1000, windowHeight: 800, width: 400, anchor, paragraph, previewLeft: null };

describe("placeTray", () => {
  it.each([
    ["a narrow window gets a sheet", { windowWidth: 899 }, { kind: "sheet" }],
    ["a tray without an anchor gets a sheet", { windowWidth: 1400, anchor: null }, { kind: "sheet" }],
    ["below the paragraph", {}, { kind: "popover", left: 276, width: 400, top: 274, maxHeight: 508 }],
    ["kept inside the right edge", { anchor: { ...anchor, left: 900 } }, { kind: "popover", left: 584, width: 400, top: 274, maxHeight: 508 }],
    ["kept left of the preview pane", { windowWidth: 1400, previewLeft: 700 }, { kind: "popover", left: 276, width: 400, top: 274, maxHeight: 508 }],
    ["never beyond the left edge", { anchor: { ...anchor, left: 10 } }, { kind: "popover", left: 16, width: 400, top: 274, maxHeight: 508 }],
    ["the anchor when no paragraph", { paragraph: null }, { kind: "popover", left: 276, width: 400, top: 254, maxHeight: 528 }],
    [
      "above when the room below is short and the top is larger",
      { paragraph: { left: 100, top: 500, bottom: 560 } },
      { kind: "popover", left: 276, width: 400, bottom: 314, maxHeight: 468 },
    ],
    [
      "below when the top is smaller than the short room below",
      { windowHeight: 400, paragraph: { left: 100, top: 100, bottom: 150 } },
      { kind: "popover", left: 276, width: 400, top: 164, maxHeight: 218 },
    ],
  ] as const)("%s", (_name, change, expected) => {
    expect(placeTray({ ...base, ...change })).toEqual(expected);
  });
});

describe("the sheet's drag", () => {
  it("follows the pointer down only", () => {
    expect(sheetDragOffset(500, 430)).toBe(0);
    expect(sheetDragOffset(500, 560)).toBe(60);
  });

  it("closes beyond 80 px, not at 80", () => {
    expect(sheetClosesAt(80)).toBe(false);
    expect(sheetClosesAt(81)).toBe(true);
  });
});

describe("previewingLabel", () => {
  const names = (path: string) => (path === "/m.jpeg" ? "Mountains" : null);
  it.each([
    [{ kind: "theme", value: "light" }, "light theme"],
    [{ kind: "theme", value: "system" }, "your computer's theme"],
    [{ kind: "background", value: "/m.jpeg" }, "Mountains"],
    [{ kind: "background", value: null }, "no background"],
    [{ kind: "companion", value: "dog" }, "the dog"],
    [{ kind: "companion", value: null }, "no companion"],
    [{ kind: "highlight", value: true }, "highlighting"],
    [{ kind: "highlight", value: false }, "plain text"],
  ] as const)("%j", (preview, label) => {
    expect(previewingLabel(preview, "computer", names)).toBe(label);
  });
});
