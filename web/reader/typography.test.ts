import { createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import { installFolderBridge } from "../test/folderBridge";
import {
  DEFAULT_FONT_SIZE,
  LINE_ART_CSS,
  clampFontSize,
  clampLineHeight,
  filenameToDisplayName,
  fontSizeAtom,
  generateFoliateCSS,
  getFontFileName,
  preloadTypographySettings,
  readTypographySettings,
  resolveWallpaper,
  takeSettledTypographySettings,
  wallpapers,
} from "./typography";

describe("the book's style sheet", () => {
  it("matches the golden sheet for the defaults", () => {
    const css = generateFoliateCSS({ fontSize: 17, fontFamily: "Lato", lineHeight: 1.5, textColorHex: "#E6E7EF" });
    expect(css).toBe(
      [
        'html, body { font-size: 17px !important; font-family: "Lato", sans-serif !important; line-height: 1.5 !important; color: #E6E7EF !important; -webkit-text-fill-color: #E6E7EF !important; background: #0A0B10 !important; -webkit-text-size-adjust: 100% !important; text-size-adjust: 100% !important; }',
        'html body, html body * { font-family: "Lato", sans-serif !important; line-height: 1.5 !important; color: #E6E7EF !important; -webkit-text-fill-color: #E6E7EF !important; }',
        'img[*|type~="se:image.color-depth.black-on-transparent"]:not([*|type~="se:image.style.realistic"]),',
        "img.epub-type-contains-word-se-image-color-depth-black-on-transparent:not(.epub-type-contains-word-se-image-style-realistic) { filter: invert(100%) !important; }",
      ].join("\n"),
    );
  });

  it.each([
    ["font size below the range", { fontSize: 13 }, "font-size"],
    ["font size above the range", { fontSize: 33 }, "font-size"],
    ["line height below the range", { lineHeight: 0 }, "line-height"],
    ["line height above the range", { lineHeight: 3 }, "line-height"],
  ])("leaves out a %s", (_name, style, property) => {
    expect(generateFoliateCSS(style)).not.toContain(property);
  });

  it("makes the page transparent over a wallpaper and puts the font sheet first", () => {
    const css = generateFoliateCSS({ skipBackground: true }, "@font-face { font-family: X; }");
    expect(css.split("\n")[0]).toBe("@font-face { font-family: X; }");
    expect(css).toContain("background: transparent !important");
    // Nothing for the elements: the page line, then the line-art rule.
    expect(css.split("\n").slice(1).join("\n")).toBe(
      "html, body { background: transparent !important; -webkit-text-size-adjust: 100% !important; text-size-adjust: 100% !important; }\n" + LINE_ART_CSS,
    );
  });
});

describe("typography values", () => {
  it.each([
    [1.25, 1.3],
    [2.9, 2.5],
    [0.2, 1],
    [1.55, 1.6],
  ])("stores line height %s as %s", (written, stored) => expect(clampLineHeight(written)).toBe(stored));

  it.each([
    [40, 32],
    [3, 14],
    [17, 17],
  ])("stores font size %s as %s", (written, stored) => expect(clampFontSize(written)).toBe(stored));

  it("names cached font sheets by the family's slug", () => {
    expect(getFontFileName("Open Sans")).toBe("open-sans.css");
    expect(getFontFileName("Atkinson  Hyperlegible")).toBe("atkinson-hyperlegible.css");
  });
});

describe("wallpapers", () => {
  it("are the built-in images in order, named from their files", () => {
    expect(wallpapers.map((w) => w.name)).toEqual(["Forest", "Mountains", "Nebula", "Soft light", "Spectral"]);
    expect(filenameToDisplayName("soft-light.jpeg")).toBe("Soft light");
  });

  it("are found again by name when the stored asset path has gone stale", () => {
    const stale = { name: "Nebula", path: "/assets/nebula-0ld0ld.jpeg" };
    expect(resolveWallpaper(stale)).toEqual(wallpapers.find((w) => w.name === "Nebula"));
    expect(resolveWallpaper({ name: "Gone", path: "/assets/gone.jpeg" })).toBeNull();
    expect(resolveWallpaper(null)).toBeNull();
  });
});

describe("settings read ahead of the reader", () => {
  it("are used once, and never over a change made after they were read", async () => {
    const bridge = installFolderBridge();
    try {
      preloadTypographySettings();
      await expect(readTypographySettings()).resolves.toMatchObject({ fontSize: DEFAULT_FONT_SIZE });

      preloadTypographySettings();
      await readTypographySettings(); // consumed: the next read is a fresh one
      const gets = () => bridge.calls.filter((c) => c.cmd === "plugin:store|get").length;
      const before = gets();
      await readTypographySettings();
      expect(gets() - before).toBe(4);

      preloadTypographySettings();
      createStore().set(fontSizeAtom, 20);
      await vi.waitFor(() => expect(bridge.calls.some((c) => c.cmd === "plugin:store|save")).toBe(true));
      await expect(readTypographySettings()).resolves.toMatchObject({ fontSize: 20 });

      // Taken at once when the read has finished: once, and never over a later change.
      preloadTypographySettings();
      expect(takeSettledTypographySettings()).toBeNull(); // still reading
      await vi.waitFor(() => expect(takeSettledTypographySettings()).toMatchObject({ fontSize: 20 }));
      expect(takeSettledTypographySettings()).toBeNull();
      preloadTypographySettings();
      await readTypographySettings();
      expect(takeSettledTypographySettings()).toBeNull();
      const getsBefore = gets();
      preloadTypographySettings();
      await vi.waitFor(() => expect(gets() - getsBefore).toBe(4));
      await new Promise((resolve) => setTimeout(resolve, 0));
      createStore().set(fontSizeAtom, 22);
      expect(takeSettledTypographySettings()).toBeNull();
    } finally {
      bridge.remove();
    }
  });
});
