#!/usr/bin/env node
// Draws the interface's pictures: the logo and the five reader wallpapers.
// Each is an SVG drawn here (seeded, so every run gives the same picture),
// rendered with rsvg-convert (Debian "librsvg2-bin") and, for the
// wallpapers, encoded as JPEG with ImageMagick's convert ("imagemagick").
// The results are committed; run this only to change a picture:
//
//   node scripts/draw-art.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const work = mkdtempSync(join(tmpdir(), "ovrel-art-"));

/** A small seeded generator (LCG), so the drawings never change by accident. */
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const svg = (w, h, body, margin = 0) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${w + 2 * margin}" height="${h + 2 * margin}" viewBox="${-margin} ${-margin} ${w + 2 * margin} ${h + 2 * margin}">${body}</svg>`;

// The spectral wallpaper is drawn with this margin all round and cropped, so
// that its blur has colour to pull in at the edges.
const SPECTRAL_MARGIN = 480;

function logo() {
  return svg(
    128,
    128,
    `<defs>
      <linearGradient id="page" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="#fffdf8"/><stop offset="1" stop-color="#e6e1d3"/>
      </linearGradient>
    </defs>
    <rect width="128" height="128" rx="28" fill="#07131c"/>
    <g fill="none" stroke="#8cad9f" stroke-linecap="round" stroke-width="5">
      <path d="M50 38 A 20 20 0 0 1 78 38"/>
      <path d="M40 29 A 34 34 0 0 1 88 29" opacity=".7"/>
      <path d="M30 20 A 48 48 0 0 1 98 20" opacity=".4"/>
    </g>
    <path d="M64 58 C 52 50 36 49 22 53 L 22 98 C 36 94 52 95 64 103 Z" fill="url(#page)"/>
    <path d="M64 58 C 76 50 92 49 106 53 L 106 98 C 92 94 76 95 64 103 Z" fill="url(#page)"/>
    <path d="M64 58 L 64 103" stroke="#07131c" stroke-width="2"/>
    <g stroke="#b0a78f" stroke-width="2" stroke-linecap="round">
      <path d="M30 64 C 40 62 48 62 56 66"/><path d="M30 73 C 40 71 48 71 56 75"/><path d="M30 82 C 40 80 48 80 56 84"/>
      <path d="M72 66 C 80 62 88 62 98 64"/><path d="M72 75 C 80 71 88 71 98 73"/>
    </g>`,
  );
}

function ridge(rand, w, h, base, roughness, steps) {
  let y = base;
  const points = [];
  for (let i = 0; i <= steps; i++) {
    y += (rand() - 0.5) * roughness;
    y = Math.min(h - 40, Math.max(h * 0.25, y));
    points.push(`${((i / steps) * w).toFixed(1)},${y.toFixed(1)}`);
  }
  return `M0,${h} L${points.join(" L")} L${w},${h} Z`;
}

function mountains() {
  const [w, h] = [1408, 768];
  const rand = random(7);
  const layers = [
    ["#8fa5b8", 360, 90],
    ["#60798f", 430, 110],
    ["#3b5267", 510, 120],
    ["#1f3144", 600, 100],
  ];
  return svg(
    w,
    h,
    `<defs>
      <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="#1d3045"/><stop offset=".55" stop-color="#7f8fa6"/><stop offset="1" stop-color="#e8b98e"/>
      </linearGradient>
      <linearGradient id="mist" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="#fff" stop-opacity="0"/><stop offset=".6" stop-color="#fff" stop-opacity=".16"/><stop offset="1" stop-color="#fff" stop-opacity="0"/>
      </linearGradient>
    </defs>
    <rect width="${w}" height="${h}" fill="url(#sky)"/>
    <circle cx="${w * 0.72}" cy="${h * 0.3}" r="46" fill="#fbe9cf" opacity=".9"/>
    ${layers
      .map(
        ([colour, base, rough], i) =>
          `<path d="${ridge(rand, w, h, base, rough, 28 + i * 6)}" fill="${colour}"/>` +
          (i < layers.length - 1 ? `<rect y="${base - 110}" width="${w}" height="220" fill="url(#mist)"/>` : ""),
      )
      .join("")}`,
  );
}

function forest() {
  const [w, h] = [1408, 768];
  const rand = random(11);
  const rows = [
    ["#9fb8a0", 430, 70, 60],
    ["#6f9179", 500, 95, 48],
    ["#476c57", 580, 120, 38],
    ["#233d30", 680, 160, 26],
  ];
  const tree = (x, baseY, height, colour) => {
    const width = height * 0.42;
    let d = "";
    for (let tier = 0; tier < 3; tier++) {
      const top = baseY - height + tier * height * 0.22;
      const bottom = baseY - height * 0.32 + tier * height * 0.18;
      const half = width * (0.55 + tier * 0.22);
      d += `M${x.toFixed(1)},${top.toFixed(1)} L${(x + half).toFixed(1)},${bottom.toFixed(1)} L${(x - half).toFixed(1)},${bottom.toFixed(1)} Z `;
    }
    d += `M${(x - width * 0.06).toFixed(1)},${(baseY - height * 0.2).toFixed(1)} h${(width * 0.12).toFixed(1)} V${h} h${(-width * 0.12).toFixed(1)} Z`;
    return `<path d="${d}" fill="${colour}"/>`;
  };
  let trees = "";
  for (const [colour, baseY, size, count] of rows) {
    trees += `<rect y="${baseY - 10}" width="${w}" height="${h - baseY + 10}" fill="${colour}"/>`;
    for (let i = 0; i < count; i++) {
      const x = (i / count) * w + rand() * (w / count);
      trees += tree(x, baseY + rand() * 20, size * (0.75 + rand() * 0.5), colour);
    }
  }
  return svg(
    w,
    h,
    `<defs>
      <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="#2c4a3e"/><stop offset=".6" stop-color="#a9c3a6"/><stop offset="1" stop-color="#e7ecd2"/>
      </linearGradient>
      <radialGradient id="sun" cx=".3" cy=".35" r=".35">
        <stop offset="0" stop-color="#fff6d8" stop-opacity=".9"/><stop offset="1" stop-color="#fff6d8" stop-opacity="0"/>
      </radialGradient>
    </defs>
    <rect width="${w}" height="${h}" fill="url(#sky)"/>
    <rect width="${w}" height="${h}" fill="url(#sun)"/>
    ${trees}`,
  );
}

function nebula() {
  const [w, h] = [1408, 768];
  const rand = random(23);
  const clouds = [
    [0.3, 0.45, 360, "#6b3fa0", 0.75],
    [0.62, 0.4, 420, "#1f8fa3", 0.6],
    [0.78, 0.7, 260, "#c2417a", 0.55],
    [0.45, 0.7, 300, "#3a4fb8", 0.5],
    [0.15, 0.2, 220, "#8a3fa0", 0.4],
  ];
  let stars = "";
  for (let i = 0; i < 420; i++) {
    const r = rand() < 0.92 ? 0.6 + rand() * 0.9 : 1.6 + rand() * 1.4;
    stars += `<circle cx="${(rand() * w).toFixed(1)}" cy="${(rand() * h).toFixed(1)}" r="${r.toFixed(2)}" fill="#fff" opacity="${(0.35 + rand() * 0.65).toFixed(2)}"/>`;
  }
  return svg(
    w,
    h,
    `<defs>
      <filter id="soft" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="60"/></filter>
      ${clouds
        .map(
          (c, i) =>
            `<radialGradient id="c${i}"><stop offset="0" stop-color="${c[3]}" stop-opacity="${c[4]}"/><stop offset="1" stop-color="${c[3]}" stop-opacity="0"/></radialGradient>`,
        )
        .join("")}
    </defs>
    <rect width="${w}" height="${h}" fill="#05060d"/>
    <g filter="url(#soft)">
      ${clouds.map((c, i) => `<ellipse cx="${c[0] * w}" cy="${c[1] * h}" rx="${c[2]}" ry="${c[2] * 0.6}" fill="url(#c${i})"/>`).join("")}
    </g>
    ${stars}`,
  );
}

function softLight() {
  const [w, h] = [1408, 768];
  const rand = random(5);
  let bokeh = "";
  for (let i = 0; i < 34; i++) {
    const r = 30 + rand() * 120;
    bokeh += `<circle cx="${(rand() * w).toFixed(1)}" cy="${(rand() * h).toFixed(1)}" r="${r.toFixed(1)}" fill="url(#b)" opacity="${(0.25 + rand() * 0.5).toFixed(2)}"/>`;
  }
  return svg(
    w,
    h,
    `<defs>
      <linearGradient id="base" x1="0" y1="0" x2="1" y2="1">
        <stop offset="0" stop-color="#f5e3d3"/><stop offset=".5" stop-color="#eadfe9"/><stop offset="1" stop-color="#d6e3ee"/>
      </linearGradient>
      <radialGradient id="b"><stop offset="0" stop-color="#fff"/><stop offset=".7" stop-color="#fff" stop-opacity=".5"/><stop offset="1" stop-color="#fff" stop-opacity="0"/></radialGradient>
      <filter id="soft" x="-20%" y="-20%" width="140%" height="140%"><feGaussianBlur stdDeviation="6"/></filter>
    </defs>
    <rect width="${w}" height="${h}" fill="url(#base)"/>
    <g filter="url(#soft)">${bokeh}</g>`,
  );
}

function spectral() {
  const [w, h] = [3840, 2400];
  const rand = random(31);
  const hues = ["#2a1660", "#1d5fa0", "#23a394", "#e3bd4a", "#de5e37", "#9c2c6e"];
  let bands = "";
  for (let i = 0; i < 9; i++) {
    const y0 = (i / 9) * h * 1.2 - h * 0.1;
    const amp = 180 + rand() * 260;
    const phase = rand() * Math.PI * 2;
    // Drawn past the edges, so that the blur has colour to pull in there.
    let d = `M-480,${y0.toFixed(0)}`;
    for (let x = -480; x <= w + 480; x += 120) {
      const y = y0 + Math.sin(x / 700 + phase) * amp + Math.sin(x / 260 + phase * 2) * amp * 0.2;
      d += ` L${x},${y.toFixed(0)}`;
    }
    d += ` L${w + 480},${h + 480} L-480,${h + 480} Z`;
    bands += `<path d="${d}" fill="${hues[i % hues.length]}" opacity=".22"/>`;
  }
  return svg(
    w,
    h,
    `<defs>
      <linearGradient id="base" x1="0" y1="0" x2="1" y2=".6">
        ${hues.map((c, i) => `<stop offset="${(i / (hues.length - 1)).toFixed(2)}" stop-color="${c}"/>`).join("")}
      </linearGradient>
      <filter id="soft" x="-480" y="-480" width="${w + 960}" height="${h + 960}" filterUnits="userSpaceOnUse"><feGaussianBlur stdDeviation="40"/></filter>
    </defs>
    <rect x="-480" y="-480" width="${w + 960}" height="${h + 960}" fill="url(#base)"/>
    <g filter="url(#soft)">${bands}</g>`,
    SPECTRAL_MARGIN,
  );
}

function render(name, drawing, output, jpegQuality, crop) {
  const svgFile = join(work, `${name}.svg`);
  const pngFile = join(work, `${name}.png`);
  writeFileSync(svgFile, drawing);
  execFileSync("rsvg-convert", ["-o", pngFile, svgFile]);
  if (jpegQuality === undefined) {
    execFileSync("convert", [pngFile, "-strip", output]);
  } else {
    const cropping = crop ? ["-crop", crop, "+repage"] : [];
    execFileSync("convert", [pngFile, ...cropping, "-strip", "-interlace", "Plane", "-quality", String(jpegQuality), `jpeg:${output}`]);
  }
  console.log(output);
}

try {
  render("logo", logo(), join(web, "public/ovrel-logo.png"));
  const wallpapers = join(web, "assets/wallpapers");
  render("forest", forest(), join(wallpapers, "forest.jpeg"), 84);
  render("mountains", mountains(), join(wallpapers, "mountains.jpeg"), 84);
  render("nebula", nebula(), join(wallpapers, "nebula.jpeg"), 84);
  render("soft-light", softLight(), join(wallpapers, "soft-light.jpeg"), 84);
  render("spectral", spectral(), join(wallpapers, "spectral.jpg"), 82, `3840x2400+${SPECTRAL_MARGIN}+${SPECTRAL_MARGIN}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
