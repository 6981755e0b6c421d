import { describe, expect, test } from "vitest";
import { drawBookPane, QUOTE_CARD_HEIGHT, QUOTE_CARD_WIDTH, QUOTE_FONT } from "./quoteCard";

/** A canvas context that draws nothing and remembers every font it was given and where text went. */
function recordingContext() {
  const fonts: string[] = [];
  const texts: { font: string; y: number }[] = [];
  const target: Record<string, unknown> = {};
  const context = new Proxy(target, {
    get(_, name) {
      if (name === "measureText") return (text: string) => ({ width: text.length * 10 });
      if (name === "fillText") return (_text: string, _x: number, y: number) => texts.push({ font: target.font as string, y });
      if (name in target) return target[name as string];
      return () => ({ addColorStop() {} });
    },
    set(_, name, value) {
      if (name === "font") fonts.push(value as string);
      target[name as string] = value;
      return true;
    },
  });
  return { context: context as unknown as CanvasRenderingContext2D, fonts, texts };
}

describe("the quote's size on the card", () => {
  // Quote length (without its quotation marks) → font size and line spacing at 1080 px: W·0.054, ·0.048, ·0.042 and 1.38·F.
  test.each([
    [110, 58, 80],
    [111, 52, 72],
    [200, 52, 72],
    [201, 45, 62],
  ])("%i characters are set at %i px on lines %i px apart", (length, size, spacing) => {
    const { context, fonts, texts } = recordingContext();
    const quote = "word ".repeat(60).slice(0, length).replace(/ $/, "w");
    drawBookPane(context, { quote: `“${quote}”`, title: "Emma", coverImage: null, dark: true }, QUOTE_CARD_WIDTH, QUOTE_CARD_HEIGHT);
    const font = `600 ${size}px ${QUOTE_FONT}`;
    expect(fonts[0]).toBe(font);
    const lines = texts.filter((text) => text.font === font).map((text) => text.y);
    expect(lines.length).toBeGreaterThan(1);
    expect(lines[1] - lines[0]).toBe(spacing);
  });
});
