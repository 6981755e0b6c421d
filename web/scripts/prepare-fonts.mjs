#!/usr/bin/env node
// Puts the interface's fonts into public/fonts under the names the page asks
// for, taken from the fontsource packages. The one TrueType face is decoded
// from its WOFF2 file with woff2_decompress (Debian package "woff2").
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const modules = join(web, "node_modules");
const out = join(web, "public", "fonts");

const WOFF2 = {
  "Sora-VariableFont_wght.woff2": "@fontsource-variable/sora/files/sora-latin-wght-normal.woff2",
  "SpaceGrotesk-VariableFont_wght.woff2": "@fontsource-variable/space-grotesk/files/space-grotesk-latin-wght-normal.woff2",
  "CormorantGaramond-Light.woff2": "@fontsource/cormorant-garamond/files/cormorant-garamond-latin-300-normal.woff2",
  "CormorantGaramond-Italic.woff2": "@fontsource/cormorant-garamond/files/cormorant-garamond-latin-400-italic.woff2",
};
const TRUETYPE = {
  "CormorantGaramond-SemiBold.ttf": "@fontsource/cormorant-garamond/files/cormorant-garamond-latin-600-normal.woff2",
};

mkdirSync(out, { recursive: true });
for (const [name, source] of Object.entries(WOFF2)) {
  copyFileSync(join(modules, source), join(out, name));
}

const work = mkdtempSync(join(tmpdir(), "ovrel-fonts-"));
try {
  for (const [name, source] of Object.entries(TRUETYPE)) {
    const stem = name.replace(/\.ttf$/, "");
    copyFileSync(join(modules, source), join(work, `${stem}.woff2`));
    try {
      execFileSync("woff2_decompress", [join(work, `${stem}.woff2`)], { stdio: ["ignore", "ignore", "inherit"] });
    } catch (error) {
      const reason = error.code === "ENOENT" ? "woff2_decompress is missing (apt-get install woff2)" : error.message;
      console.error(`prepare-fonts: cannot make ${name}: ${reason}`);
      process.exit(1);
    }
    renameSync(join(work, `${stem}.ttf`), join(out, name));
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
