import { describe, expect, it } from "vitest";
import { clampMenuPos, defineWord, dragOpensMenu, selectionLengthBucket } from "./selectionMenu";

describe("the selection menu's rules", () => {
  const window = { width: 1000, height: 700 };
  const menu = { width: 180, height: 96 };

  it.each([
    [500, 300, { left: 500, top: 300 }],
    [995, 690, { left: 808, top: 592 }],
    [-20, 4, { left: 12, top: 12 }],
  ])("the menu at (%i, %i) is kept 12 px inside the window", (x, y, expected) => {
    expect(clampMenuPos(x, y, menu, window)).toEqual(expected);
  });

  const press = { counted: true, x: 100, y: 100, selectionChanged: true, contextMenuOpened: false };
  it.each([
    ["a drag over text", press, { x: 106, y: 100, primary: true }, true],
    ["a 5 px drag", press, { x: 105, y: 100, primary: true }, false],
    ["a plain click", { ...press, selectionChanged: false }, { x: 100, y: 100, primary: true }, false],
    ["a drag that selected nothing new", { ...press, selectionChanged: false }, { x: 200, y: 100, primary: true }, false],
    ["a press that did not count", { ...press, counted: false }, { x: 200, y: 100, primary: true }, false],
    ["a release of another button", press, { x: 200, y: 100, primary: false }, false],
    ["a drag after a context menu", { ...press, contextMenuOpened: true }, { x: 200, y: 100, primary: true }, false],
  ])("%s", (_name, pressed, release, opens) => {
    expect(dragOpensMenu(pressed, release)).toBe(opens);
  });

  it.each([
    ["Holmes, said he", "holmes,"],
    ["  Watson\tran", "watson"],
    ["   ", ""],
  ])("Define looks up %j as %j", (text, word) => {
    expect(defineWord(text)).toBe(word);
  });

  it.each([
    [49, "short"],
    [50, "medium"],
    [249, "medium"],
    [250, "long"],
  ])("a selection of %i characters is %s", (length, bucket) => {
    expect(selectionLengthBucket(length)).toBe(bucket);
  });
});
