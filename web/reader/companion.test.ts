import { describe, expect, it } from "vitest";
import {
  clampCompanionLeft,
  companionBoxSize,
  companionPopoverGeometry,
  getReadingBuddyChapterProgress,
  getReadingBuddyTop,
  getReadingBuddyVerticalTrack,
  isCompanionTap,
} from "./companion";

describe("the companion's progress", () => {
  const fractions = [0, 0.25, 0.75, 1];
  it.each([
    ["the start of a chapter", { fraction: 0.25, section: { current: 1 } }, fractions, { progress: 0, remainingPercent: 100, usesChapterProgress: true }],
    ["the middle of a chapter", { fraction: 0.5, section: { current: 1 } }, fractions, { progress: 0.5, remainingPercent: 50, usesChapterProgress: true }],
    ["the end of a chapter", { fraction: 0.75, section: { current: 1.7 } }, fractions, { progress: 1, remainingPercent: 0, usesChapterProgress: true }],
    ["a book without section fractions", { fraction: 0.25, section: { current: 1 } }, [], { progress: 0.25, remainingPercent: 75, usesChapterProgress: false }],
    ["an empty chapter", { fraction: 0.2, section: { current: 0 } }, [0.2, 0.2], { progress: 0.2, remainingPercent: 80, usesChapterProgress: false }],
    ["no fraction", { section: { current: 0 } }, null, { progress: 0, remainingPercent: 100, usesChapterProgress: false }],
    ["no location", null, fractions, { progress: 0, remainingPercent: 100, usesChapterProgress: false }],
  ] as const)("%s", (_name, location, sections, expected) => {
    expect(getReadingBuddyChapterProgress(location, sections)).toMatchObject(expected);
  });
});

describe("the companion's track", () => {
  it.each([
    [600, 96, { top: 0, bottom: 0 }, { minTop: 0, maxTop: 504 }],
    [600, 96, { top: 48, bottom: 88 }, { minTop: 48, maxTop: 416 }],
    [100, 96, { top: 48, bottom: 88 }, { minTop: 0, maxTop: 0 }],
  ])("height %i, size %i, clearances %j", (height, size, clearances, expected) => {
    expect(getReadingBuddyVerticalTrack(height, size, clearances)).toEqual(expected);
  });

  it("runs from the top of the track to its bottom, and rests at 100 without a place", () => {
    const track = { minTop: 48, maxTop: 416 };
    expect(getReadingBuddyTop(track, 0)).toBe(48);
    expect(getReadingBuddyTop(track, 1)).toBe(416);
    expect(getReadingBuddyTop(track, 2)).toBe(416);
    expect(getReadingBuddyTop(track, null)).toBe(100);
    expect(getReadingBuddyTop({ minTop: 0, maxTop: 60 }, null)).toBe(60);
  });

  it("keeps a dragged companion inside the container, the dog's larger box too", () => {
    expect(clampCompanionLeft(-40, 800, 96, { left: 0, right: 0 })).toBe(0);
    expect(clampCompanionLeft(900, 800, 96, { left: 0, right: 0 })).toBe(704);
    expect(companionBoxSize("dog")).toBeCloseTo(153.6);
    expect(clampCompanionLeft(704, 800, companionBoxSize("dog"), { left: 0, right: 0 })).toBeCloseTo(646.4);
  });

  it.each([
    [0, 0, 0, true],
    [10, -10, 450, true],
    [11, 0, 100, false],
    [0, 0, 500, false],
  ])("a release after moving (%i, %i) in %i ms is a tap: %s", (dx, dy, ms, tap) => {
    expect(isCompanionTap(dx, dy, ms)).toBe(tap);
  });
});

describe("the companion's popover", () => {
  it.each([
    ["near the top it opens below", 200, { top: 108, above: false }],
    ["at 226 it still opens below", 226, { top: 108, above: false }],
    ["further down it opens above", 300, { top: -226, above: true }],
  ])("%s", (_name, top, expected) => {
    expect(companionPopoverGeometry(96, 300, top, 800, 700)).toMatchObject(expected);
  });

  it("stays inside a narrow container", () => {
    const geometry = companionPopoverGeometry(96, 0, 300, 200, 700);
    expect(geometry.width).toBe(188);
    expect(geometry.left).toBe(12);
    expect(geometry.arrowLeft).toBe(28);
  });
});
