// The quote card: a 1080 × 1350 picture of a passage with its book's title,
// author and cover, drawn on a canvas in one of three themes. Clips draw the
// same card as their upper pane, so the drawing takes any size.
import { cardQuoteText, cardTitle, getTitleMonogram, layoutTextLines, R } from "./cardText";

export const QUOTE_CARD_WIDTH = 1080;
export const QUOTE_CARD_HEIGHT = 1350;

export type CardTheme = "aurora" | "parchment" | "obsidian";

export const CARD_THEMES: { id: CardTheme; label: string; swatch: string }[] = [
  { id: "aurora", label: "Cover Glow", swatch: "linear-gradient(135deg, #273e37, #171d1b)" },
  { id: "parchment", label: "Parchment", swatch: "#f3ede0" },
  { id: "obsidian", label: "Obsidian", swatch: "#121413" },
];

/** What the renderer draws. */
export interface CardRecord {
  quote: string;
  title: string;
  author?: string | null;
  coverImage: CanvasImageSource | null;
  dark: boolean;
  theme?: CardTheme;
}

export function resolveCardTheme(record: Pick<CardRecord, "theme" | "dark">): CardTheme {
  return record.theme ?? (record.dark ? "aurora" : "parchment");
}

interface CanvasColours {
  text: string;
  muted: string;
  divider: string;
}

const CANVAS_COLOURS: Record<CardTheme, CanvasColours> = {
  parchment: { text: "#1c1a17", muted: "#5f5b52", divider: "rgba(28, 26, 23, 0.11)" },
  obsidian: { text: "#f7f4ec", muted: "#a8a69d", divider: "rgba(255, 255, 255, 0.12)" },
  aurora: { text: "#f7f4ec", muted: "#a8a69d", divider: "rgba(255, 255, 255, 0.12)" },
};

/** The dialog's preview, drawn with page styles rather than the canvas. */
export const THEME_STYLES: Record<CardTheme, { background: string; text: string; muted: string; divider: string; dock: string; dockBorder: string }> = {
  aurora: {
    background:
      "radial-gradient(circle at 85% 12%, rgba(139, 173, 159, 0.38), transparent 55%), radial-gradient(circle at 12% 88%, rgba(180, 148, 105, 0.26), transparent 55%), linear-gradient(160deg, #1c2c27 0%, #131a18 65%, #1c1814 100%)",
    text: "#f7f4ec",
    muted: "#a8a69d",
    divider: "rgba(255, 255, 255, 0.12)",
    dock: "rgba(0, 0, 0, 0.3)",
    dockBorder: "rgba(255, 255, 255, 0.1)",
  },
  parchment: {
    background: "linear-gradient(160deg, #f7f2e7 0%, #ece4d4 100%)",
    text: "#1c1a17",
    muted: "#5f5b52",
    divider: "rgba(28, 26, 23, 0.1)",
    dock: "rgba(28, 26, 23, 0.06)",
    dockBorder: "rgba(28, 26, 23, 0.1)",
  },
  obsidian: {
    background: "linear-gradient(165deg, #181a19 0%, #0e100f 100%)",
    text: "#f4f1ea",
    muted: "#9e9c93",
    divider: "rgba(255, 255, 255, 0.1)",
    dock: "rgba(0, 0, 0, 0.35)",
    dockBorder: "rgba(255, 255, 255, 0.1)",
  },
};

export const QUOTE_FONT = '"Cormorant Garamond", Georgia, "Times New Roman", serif';
export const SANS_FONT = '"Sora", system-ui, sans-serif';
export const WORDMARK_FONT = '"Space Grotesk", monospace';
export const COVER_GRADIENT = ["#2c403b", "#17231f"] as const;
export const MONOGRAM_COLOUR = "#e2dccb";

/**
 * The card's faces are the page's own embedded fonts; a canvas draws with a
 * face only once it is loaded, so the card waits for them (never long: they
 * come from inside the app).
 */
export async function loadCardFonts(): Promise<void> {
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  if (!fonts?.load) return;
  await Promise.all(
    [`600 58px ${QUOTE_FONT}`, `600 32px ${SANS_FONT}`, `400 27px ${SANS_FONT}`, `600 28px ${WORDMARK_FONT}`, `500 30px ${WORDMARK_FONT}`].map(
      (font) => fonts.load(font).catch(() => []),
    ),
  );
}

export function fillCardBackground(context: CanvasRenderingContext2D, theme: CardTheme, W: number, H: number): void {
  let gradient: CanvasGradient;
  if (theme === "parchment") {
    gradient = context.createLinearGradient(0, 0, 0.6 * W, H);
    gradient.addColorStop(0, "#f7f2e7");
    gradient.addColorStop(1, "#ece4d4");
  } else if (theme === "obsidian") {
    gradient = context.createLinearGradient(0, 0, 0.5 * W, H);
    gradient.addColorStop(0, "#181a19");
    gradient.addColorStop(1, "#0e100f");
  } else {
    gradient = context.createLinearGradient(0, 0, W, H);
    gradient.addColorStop(0, "#1c2c27");
    gradient.addColorStop(0.65, "#131a18");
    gradient.addColorStop(1, "#1c1814");
  }
  context.fillStyle = gradient;
  context.fillRect(0, 0, W, H);
  if (theme !== "aurora") return;
  const glow = (x: number, y: number, radius: number, colour: string) => {
    const radial = context.createRadialGradient(x, y, 0, x, y, radius);
    radial.addColorStop(0, colour);
    radial.addColorStop(1, colour.replace(/[\d.]+\)$/, "0)"));
    context.fillStyle = radial;
    context.fillRect(0, 0, W, H);
  };
  glow(0.85 * W, 0.12 * H, 0.65 * W, "rgba(139, 173, 159, 0.34)");
  glow(0.12 * W, 0.88 * H, 0.6 * W, "rgba(180, 148, 105, 0.24)");
}

function roundedRect(context: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  context.beginPath();
  context.moveTo(x + r, y);
  context.arcTo(x + w, y, x + w, y + h, r);
  context.arcTo(x + w, y + h, x, y + h, r);
  context.arcTo(x, y + h, x, y, r);
  context.arcTo(x, y, x + w, y, r);
  context.closePath();
}

function drawCover(context: CanvasRenderingContext2D, record: CardRecord, x: number, y: number, cw: number, ch: number, radius: number): void {
  if (record.coverImage) {
    context.save();
    try {
      roundedRect(context, x, y, cw, ch, radius);
      context.clip();
      context.drawImage(record.coverImage, x, y, cw, ch);
      return;
    } catch {
      // An image that cannot be drawn (not decoded, tainted) gets the tile.
    } finally {
      context.restore();
    }
  }
  const gradient = context.createLinearGradient(x, y, x + cw, y + ch);
  gradient.addColorStop(0, COVER_GRADIENT[0]);
  gradient.addColorStop(1, COVER_GRADIENT[1]);
  roundedRect(context, x, y, cw, ch, radius);
  context.fillStyle = gradient;
  context.fill();
  context.strokeStyle = "rgba(255,255,255,0.16)";
  context.lineWidth = 1;
  context.stroke();
  context.fillStyle = MONOGRAM_COLOUR;
  context.font = `600 ${R(0.32 * cw)}px ${QUOTE_FONT}`;
  context.textAlign = "center";
  context.textBaseline = "middle";
  context.fillText(getTitleMonogram(record.title || "Untitled"), x + cw / 2, y + ch / 2);
}

/** The card's layout for a W × H rectangle (exposed for tests). */
export function cardMetrics(W: number, H: number, quoteChars: number) {
  const z = R(0.08 * W);
  const T = R(0.1 * H);
  const F = quoteChars <= 110 ? R(W * 0.054) : quoteChars <= 200 ? R(W * 0.048) : R(W * 0.042);
  const L = R(1.38 * F);
  const t = R(0.03 * W);
  const a = R(0.025 * W);
  const tl = R(1.28 * t);
  const al = R(1.25 * a);
  const cw = R(0.068 * W);
  const ch = R(1.42 * cw);
  const fh = Math.max(ch, 2 * tl + al + 6);
  const fy = H - R(0.075 * H) - fh;
  const dy = fy - R(0.035 * H);
  const qb = dy - R(0.035 * H);
  const maxLines = Math.max(2, Math.floor((qb - T) / L));
  return { z, T, F, L, t, a, tl, al, cw, ch, fh, fy, dy, qb, maxLines };
}

/** Draws the card into the rectangle (0, 0, W, H). */
export function drawBookPane(context: CanvasRenderingContext2D, record: CardRecord, W: number, H: number): void {
  const theme = resolveCardTheme(record);
  const colours = CANVAS_COLOURS[theme];
  context.save();
  fillCardBackground(context, theme, W, H);

  const quote = cardQuoteText(record.quote);
  const stripped = Array.from(quote).length - 2;
  const m = cardMetrics(W, H, stripped);

  context.font = `600 ${m.F}px ${QUOTE_FONT}`;
  context.fillStyle = colours.text;
  context.textAlign = "left";
  context.textBaseline = "top";
  layoutTextLines(context, quote, W - 2 * m.z, m.maxLines).forEach((line, i) => context.fillText(line, m.z, m.T + i * m.L));

  context.fillStyle = colours.divider;
  context.fillRect(m.z, m.dy, W - 2 * m.z, Math.max(1, R(0.0015 * W)));

  const footerMiddle = m.fy + m.fh / 2;
  context.font = `600 ${R(0.026 * W)}px ${WORDMARK_FONT}`;
  context.textAlign = "right";
  context.textBaseline = "middle";
  context.globalAlpha = 0.45;
  context.fillStyle = colours.text;
  context.fillText("ovrel", W - m.z, footerMiddle);
  context.globalAlpha = 1;
  const wordmarkSpace = context.measureText("ovrel").width + R(0.03 * W);

  drawCover(context, record, m.z, m.fy, m.cw, m.ch, Math.max(4, R(0.008 * W)));

  const titleX = m.z + m.cw + R(0.025 * W);
  const titleWidth = W - titleX - m.z - wordmarkSpace;
  context.textAlign = "left";
  context.textBaseline = "top";
  context.font = `600 ${m.t}px ${SANS_FONT}`;
  context.fillStyle = colours.text;
  const titleTop = m.fy + R(0.08 * m.ch);
  const titleLines = layoutTextLines(context, cardTitle(record.title), titleWidth, 2);
  titleLines.forEach((line, i) => context.fillText(line, titleX, titleTop + i * m.tl));

  const author = record.author?.trim();
  if (author) {
    context.font = `400 ${m.a}px ${SANS_FONT}`;
    context.fillStyle = colours.muted;
    const [line] = layoutTextLines(context, author, titleWidth, 1);
    if (line) context.fillText(line, titleX, titleTop + titleLines.length * m.tl + 2);
  }
  context.restore();
}

/** The card drawn once into an off-screen canvas of W × H, for clips to copy at every frame; null without a 2D context. */
export function renderBookPaneOnce(record: CardRecord, W: number, H: number): HTMLCanvasElement | null {
  const canvas = document.createElement("canvas");
  canvas.width = W;
  canvas.height = H;
  const context = canvas.getContext("2d");
  if (!context) return null;
  drawBookPane(context, record, W, H);
  return canvas;
}

/** The card as a 1080 × 1350 PNG. */
export async function exportQuoteCardBlob(record: CardRecord): Promise<Blob> {
  await loadCardFonts();
  const canvas = document.createElement("canvas");
  canvas.width = QUOTE_CARD_WIDTH;
  canvas.height = QUOTE_CARD_HEIGHT;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("Could not get canvas 2d context");
  drawBookPane(context, record, QUOTE_CARD_WIDTH, QUOTE_CARD_HEIGHT);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob || blob.size === 0) throw new Error("Could not render quote card image");
  return blob;
}

/** A cover loaded for drawing on a canvas (anonymous cross-origin use); null when there is none or it fails to load. */
export function loadCoverImage(url: string | null | undefined): Promise<HTMLImageElement | null> {
  if (!url) return Promise.resolve(null);
  return new Promise((resolve) => {
    const image = new Image();
    image.crossOrigin = "anonymous";
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    image.src = url;
  });
}
