#!/usr/bin/env node
// Draws the reading companion's two looping animations as Lottie JSON: a
// pixel-art cat (356 x 364, 104 frames at 60 per second) and a cartoon dog
// (1920 x 1080, 162 frames at 60 per second). The results are committed; run
// this only to change them:
//
//   node scripts/draw-companions.mjs
import { writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(web, "public/assets/lottie");

const EASE = { i: { x: [0.42], y: [1] }, o: { x: [0.58], y: [0] } };

const rgba = (hex) => {
  const n = Number.parseInt(hex.slice(1), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255, 1].map((v) => Math.round(v * 1000) / 1000);
};
const still = (k) => ({ a: 0, k });
/** Keyframes [[frame, value], ...] with an ease in and out between each pair. */
const moving = (frames) => ({
  a: 1,
  k: frames.map(([t, s], i) => (i < frames.length - 1 ? { t, s: [s].flat(), ...EASE } : { t, s: [s].flat() })),
});

const fill = (hex, opacity = 100) => ({ ty: "fl", c: still(rgba(hex)), o: still(opacity), r: 1, bm: 0 });
const groupTransform = () => ({
  ty: "tr",
  p: still([0, 0]),
  a: still([0, 0]),
  s: still([100, 100]),
  r: still(0),
  o: still(100),
  sk: still(0),
  sa: still(0),
});
const group = (name, items) => ({ ty: "gr", nm: name, it: [...items, groupTransform()] });
const rect = (x, y, w, h, radius = 0) => ({ ty: "rc", d: 1, s: still([w, h]), p: still([x + w / 2, y + h / 2]), r: still(radius) });
const ellipse = (cx, cy, w, h) => ({ ty: "el", d: 1, s: still([w, h]), p: still([cx, cy]) });
const path = (points, closed = true) => ({
  ty: "sh",
  ks: still({ i: points.map(() => [0, 0]), o: points.map(() => [0, 0]), v: points, c: closed }),
});

/** Shapes listed from the back to the front; a Lottie layer lists its front shape first. */
function layer(ind, name, backToFront, frames, { position = [0, 0], anchor = [0, 0], rotation = still(0), scale = still([100, 100, 100]), parent } = {}) {
  return {
    ddd: 0,
    ind,
    ty: 4,
    nm: name,
    sr: 1,
    ...(parent ? { parent } : {}),
    ks: {
      o: still(100),
      r: rotation,
      p: Array.isArray(position) ? still([...position, 0]) : position,
      a: still([...anchor, 0]),
      s: scale,
    },
    ao: 0,
    shapes: [...backToFront].reverse(),
    ip: 0,
    op: frames,
    st: 0,
    bm: 0,
  };
}

function animation(name, width, height, frames, layers) {
  return { v: "5.7.4", fr: 60, ip: 0, op: frames, w: width, h: height, nm: name, ddd: 0, assets: [], layers };
}

/** One group of square pixels per colour, from rows of letters ("." is empty). */
function pixels(rows, palette, size, originX, originY) {
  const byColour = new Map();
  rows.forEach((row, y) => {
    [...row].forEach((letter, x) => {
      if (letter === ".") return;
      const colour = palette[letter];
      if (!colour) throw new Error(`no colour for "${letter}"`);
      // Runs of one colour on a row become one rectangle.
      const list = byColour.get(colour) ?? [];
      const last = list[list.length - 1];
      if (last && last.y === y && last.x + last.w === x) last.w += 1;
      else list.push({ x, y, w: 1 });
      byColour.set(colour, list);
    });
  });
  return [...byColour].map(([colour, runs]) =>
    group(colour, [...runs.map((r) => rect(originX + r.x * size, originY + r.y * size, r.w * size, size)), fill(colour)]),
  );
}

function cat() {
  const frames = 104;
  const size = 12;
  const palette = { K: "#2b2a35", O: "#f0a24a", L: "#ffdca6", P: "#f29bb0", E: "#1d1d1a", W: "#ffffff" };
  const origin = [34, 62];
  const body = [
    "........................",
    "...KK.............KK....",
    "...KPK...........KPK....",
    "...KPPK.........KPPK....",
    "...KOOOKKKKKKKKKKOOOK...",
    "...KOOOOOOOOOOOOOOOOK...",
    "..KOOOOOOOOOOOOOOOOOOK..",
    "..KOOOOOOOOOOOOOOOOOOK..",
    "..KOOOOOOOOOOOOOOOOOOK..",
    "..KOOOOOOOOPPOOOOOOOOK..",
    "..KOOLLLOOOOOOOOLLLOOK..",
    "...KOLLLLLLLLLLLLLLOK...",
    "....KKOOOOOOOOOOOOKK....",
    "....KOOOOLLLLLLOOOOK....",
    "...KOOOOLLLLLLLLOOOOK...",
    "...KOOOOLLLLLLLLOOOOK...",
    "...KOOOOLLLLLLLLOOOOK...",
    "...KOOOOLLLLLLLLOOOOK...",
    "...KOOOOOLLLLLLOOOOOK...",
    "...KOOOOOOOOOOOOOOOOK...",
    "...KOLLKOOOOOOOOKLLOK...",
    "...KKKKKKKKKKKKKKKKKK...",
  ];
  const eyes = [
    "........................",
    ".......EE......EE.......",
    ".......EW......EW.......",
  ];
  const tail = ["...KK", "..KOK", "..KOK", ".KOK.", ".KOK.", "KOK..", "KOK..", "KK..."];
  const bob = moving([[0, [0, 0]], [26, [0, -8]], [52, [0, 0]], [78, [0, -8]], [104, [0, 0]]]);
  const bodyPosition = { a: 1, k: bob.k.map((k) => ({ ...k, s: [178 + k.s[0], 182 + k.s[1], 0] })) };
  const centre = [178, 182];
  const eyeRow = origin[1] + 8 * size;
  // Tail pivot: where it meets the body, bottom right.
  const tailBase = [origin[0] + 20 * size, origin[1] + 19 * size];
  return animation("8bit-cat", 356, 364, frames, [
    layer(1, "eyes", pixels(eyes, palette, size, origin[0], origin[1] + 6 * size), frames, {
      parent: 3,
      position: [centre[0], eyeRow],
      anchor: [centre[0], eyeRow],
      scale: moving([[0, [100, 100, 100]], [60, [100, 100, 100]], [65, [100, 10, 100]], [70, [100, 100, 100]], [104, [100, 100, 100]]]),
    }),
    layer(2, "tail", pixels(tail, palette, size, tailBase[0], tailBase[1] - 7 * size), frames, {
      parent: 3,
      position: tailBase,
      anchor: tailBase,
      rotation: moving([[0, -10], [26, 12], [52, -10], [78, 12], [104, -10]]),
    }),
    layer(3, "body", pixels(body, palette, size, origin[0], origin[1]), frames, { position: bodyPosition, anchor: centre }),
    layer(4, "shadow", [group("shadow", [ellipse(178, 334, 230, 22), fill("#000000", 20)])], frames, {
      position: [178, 334],
      anchor: [178, 334],
      scale: moving([[0, [100, 100, 100]], [26, [90, 90, 100]], [52, [100, 100, 100]], [78, [90, 90, 100]], [104, [100, 100, 100]]]),
    }),
  ]);
}

function dog() {
  const frames = 162;
  const fur = "#c98d52";
  const light = "#f3dcbc";
  const dark = "#3a2a22";
  const cx = 960;
  const bodyLayer = [
    group("back legs", [rect(cx - 250, 690, 90, 190, 40), rect(cx + 160, 690, 90, 190, 40), fill(fur)]),
    group("body", [ellipse(cx, 640, 620, 360), fill(fur)]),
    group("chest", [ellipse(cx, 680, 300, 240), fill(light)]),
    group("front legs", [rect(cx - 140, 740, 90, 170, 40), rect(cx + 50, 740, 90, 170, 40), fill(fur)]),
    group("paws", [ellipse(cx - 95, 905, 120, 50), ellipse(cx + 95, 905, 120, 50), fill(light)]),
  ];
  const head = [
    group("head", [ellipse(cx, 400, 380, 340), fill(fur)]),
    group("muzzle", [ellipse(cx, 470, 220, 160), fill(light)]),
    group("nose", [ellipse(cx, 425, 80, 56), fill(dark)]),
    group("eyes", [ellipse(cx - 85, 355, 46, 56), ellipse(cx + 85, 355, 46, 56), fill(dark)]),
    group("eye shine", [ellipse(cx - 77, 343, 14, 16), ellipse(cx + 93, 343, 14, 16), fill("#ffffff")]),
    group("mouth", [path([[cx - 60, 490], [cx, 520], [cx + 60, 490], [cx + 60, 500], [cx, 532], [cx - 60, 500]]), fill(dark)]),
  ];
  const tongue = [group("tongue", [ellipse(cx, 545, 70, 80), fill("#e66f86")])];
  const ear = (side) => [group(`${side} ear`, [ellipse(cx + (side === "left" ? -180 : 180), 400, 110, 230), fill("#7a4f2e")])];
  const bounce = (base) => ({
    a: 1,
    k: [[0, 0], [27, -30], [54, 0], [81, -30], [108, 0], [135, -30], [162, 0]].map(([t, dy], i, all) =>
      i < all.length - 1 ? { t, s: [base[0], base[1] + dy, 0], ...EASE } : { t, s: [base[0], base[1] + dy, 0] },
    ),
  });
  const wag = [];
  for (let t = 0; t <= frames; t += 9) wag.push([t, (t / 9) % 2 === 0 ? -22 : 22]);
  if (wag[wag.length - 1][0] !== frames) wag.push([frames, -22]);
  const tailBase = [cx + 280, 600];
  const earSwing = (sign) => moving([[0, 0], [27, sign * 8], [54, 0], [81, sign * 8], [108, 0], [135, sign * 8], [162, 0]]);
  return animation("happy-dog", 1920, 1080, frames, [
    layer(1, "tongue", tongue, frames, {
      parent: 4,
      position: [cx, 520],
      anchor: [cx, 520],
      scale: moving([[0, [100, 100, 100]], [40, [100, 115, 100]], [81, [100, 100, 100]], [121, [100, 115, 100]], [162, [100, 100, 100]]]),
    }),
    layer(2, "left ear", ear("left"), frames, { parent: 4, position: [cx - 170, 300], anchor: [cx - 170, 300], rotation: earSwing(1) }),
    layer(3, "right ear", ear("right"), frames, { parent: 4, position: [cx + 170, 300], anchor: [cx + 170, 300], rotation: earSwing(-1) }),
    layer(4, "head", head, frames, { parent: 5, position: [cx, 560], anchor: [cx, 560] }),
    layer(5, "body", bodyLayer, frames, { position: bounce([cx, 640]), anchor: [cx, 640] }),
    layer(6, "tail", [group("tail", [rect(tailBase[0] - 20, tailBase[1] - 200, 50, 220, 25), fill(fur)])], frames, {
      parent: 5,
      position: tailBase,
      anchor: [tailBase[0] + 5, tailBase[1]],
      rotation: moving(wag),
    }),
    layer(7, "shadow", [group("shadow", [ellipse(cx, 930, 640, 60), fill("#000000", 20)])], frames, {
      position: [cx, 930],
      anchor: [cx, 930],
      scale: moving([[0, [100, 100, 100]], [27, [88, 88, 100]], [54, [100, 100, 100]], [81, [88, 88, 100]], [108, [100, 100, 100]], [135, [88, 88, 100]], [162, [100, 100, 100]]]),
    }),
  ]);
}

writeFileSync(join(out, "8bit-cat.json"), JSON.stringify(cat()));
writeFileSync(join(out, "happy-dog.json"), JSON.stringify(dog()));
console.log(join(out, "8bit-cat.json"), join(out, "happy-dog.json"));
