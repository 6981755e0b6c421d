// Gathers the licence notices of everything the app is made of: each npm
// package with a module in the interface's bundle (or a font copied into it),
// the native libraries the back end ships, and the system libraries the
// executable links. The bundle's placeholder is replaced by the text once
// the bundle is known; a package without a licence file fails the build.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import type { Plugin } from "vite";

const VIRTUAL_ID = "virtual:third-party-notices";
const RESOLVED_ID = `\0${VIRTUAL_ID}`;
const PLACEHOLDER = "__OVREL_THIRD_PARTY_NOTICES__";
const LICENSE_FILE = /^(licen[cs]e|copying)(\.(md|txt|markdown))?$/i;

export interface NativeLibrary {
  name: string;
  version?: string;
  license: string;
  /** The file holding its licence text. */
  file: string;
}

export interface Notice {
  name: string;
  version: string;
  license: string;
  text: string;
}

/** The package a bundled module belongs to, from its path: the innermost node_modules entry. */
export function packageOfModule(id: string): { name: string; root: string } | null {
  const path = id.replace(/^\0/, "").split("?")[0].replace(/\\/g, "/");
  const marker = "/node_modules/";
  const at = path.lastIndexOf(marker);
  if (at < 0) return null;
  const rest = path.slice(at + marker.length).split("/");
  const name = rest[0].startsWith("@") ? `${rest[0]}/${rest[1]}` : rest[0];
  if (!name || name.startsWith(".")) return null;
  return { name, root: path.slice(0, at + marker.length) + name };
}

export function licenseFileOf(root: string): string | null {
  const file = readdirSync(root).find((entry) => LICENSE_FILE.test(entry));
  return file ? join(root, file) : null;
}

/**
 * A package's notice. A package published without a licence file may have its
 * licence kept under `kept`/<name>/LICENSE instead.
 */
export function npmNotice(root: string, kept: string): Notice {
  const manifest = JSON.parse(readFileSync(join(root, "package.json"), "utf8")) as { name: string; version?: string; license?: string };
  const keptFile = join(kept, manifest.name, "LICENSE");
  const file = licenseFileOf(root) ?? (existsSync(keptFile) ? keptFile : null);
  if (!file) throw new Error(`${manifest.name} has no licence file`);
  return { name: manifest.name, version: manifest.version ?? "", license: manifest.license ?? "see its text", text: readFileSync(file, "utf8") };
}

/** Work that is not a bundled package: adapted source, and data the app downloads at the reader's request. */
export interface Credit {
  name: string;
  license: string;
  what: string;
}

export const CREDITS: Credit[] = [
  {
    name: "Phonetisaurus",
    license: "BSD-3-Clause",
    what: "the pronunciation decoder is adapted from its source (https://github.com/AdolfVonKleist/Phonetisaurus)",
  },
  {
    name: "Kitten voice data",
    license: "see the licence in the downloaded voice archive",
    what: "the voice model and its pronunciation lexicon, downloaded when the reader chooses the voice",
  },
  {
    name: "Korvex weights",
    license: "see WEIGHTS_LICENSE.md, downloaded with the weights",
    what: "the Korvex voice's weights and voices, downloaded when the reader chooses the voice",
  },
];

export function formatNotices(productName: string, notices: Notice[], credits: Credit[] = CREDITS): string {
  const line = (notice: Notice) => `${notice.name}${notice.version ? ` ${notice.version}` : ""} (${notice.license})`;
  const parts = [
    `Third-party notices`,
    ``,
    `${productName} is built with the open-source software listed below, each under its own licence, whose text follows the list.`,
    ``,
    ...notices.map(line),
  ];
  if (credits.length > 0) {
    parts.push("", "Also credited:", "");
    for (const credit of credits) parts.push(`${credit.name} (${credit.license}): ${credit.what}.`);
  }
  for (const notice of notices) parts.push("", "=".repeat(72), line(notice), "=".repeat(72), "", notice.text.trim());
  return parts.join("\r\n").replace(/\r?\n/g, "\r\n") + "\r\n";
}

export interface NoticesOptions {
  productName: string;
  /** Packages whose files are copied into the bundle without being imported (fonts). */
  copiedPackages: string[];
  native: NativeLibrary[];
  nodeModules: string;
  /** Licence files kept for packages published without one. */
  keptLicenses: string;
}

export function noticesPlugin(options: NoticesOptions): Plugin {
  let building = false;
  return {
    name: "ovrel-third-party-notices",
    configResolved(config) {
      building = config.command === "build" && !config.mode.includes("test");
    },
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      const text = building ? PLACEHOLDER : "The licence notices are gathered when the app is built.";
      return `export default ${JSON.stringify(text)};`;
    },
    generateBundle(_output, bundle) {
      const roots = new Map<string, string>();
      for (const item of Object.values(bundle)) {
        if (item.type !== "chunk") continue;
        for (const id of item.moduleIds ?? Object.keys(item.modules)) {
          const found = packageOfModule(id);
          if (found && !roots.has(found.name)) roots.set(found.name, found.root);
        }
      }
      for (const name of options.copiedPackages) roots.set(name, join(options.nodeModules, name));
      const notices: Notice[] = [];
      const failures: string[] = [];
      for (const root of [...roots.values()].sort()) {
        try {
          notices.push(npmNotice(root, options.keptLicenses));
        } catch (error) {
          failures.push(error instanceof Error ? error.message : String(error));
        }
      }
      if (failures.length > 0) this.error(failures.join("; "));
      for (const library of options.native) {
        if (!existsSync(library.file)) this.error(`${library.name} has no licence file (${library.file})`);
        notices.push({ name: library.name, version: library.version ?? "", license: library.license, text: readFileSync(library.file, "utf8") });
      }
      // The minifier may have put the placeholder in any kind of quotes.
      const text = JSON.stringify(formatNotices(options.productName, notices))
        .slice(1, -1)
        .replace(/[`$']/g, (quote) => `\\u${quote.charCodeAt(0).toString(16).padStart(4, "0")}`);
      let placed = false;
      for (const item of Object.values(bundle)) {
        if (item.type === "chunk" && item.code.includes(PLACEHOLDER)) {
          item.code = item.code.split(PLACEHOLDER).join(text);
          placed = true;
        }
      }
      if (!placed && roots.size > 0) this.warn("the licence notices are not used by the bundle");
    },
  };
}

const repository = resolve(dirname(new URL(import.meta.url).pathname), "../..");

/** Debian's copyright file of a package. */
const debian = (name: string, pkg: string, license: string): NativeLibrary => ({ name, license, file: `/usr/share/doc/${pkg}/copyright` });

/** What the executable ships beside itself and the system libraries it links. */
export const KEPT_LICENSES = join(repository, "third_party/licenses/npm");

export const NATIVE_LIBRARIES: NativeLibrary[] = [
  { name: "sherpa-onnx", version: "2.0.3", license: "Apache-2.0", file: join(repository, "third_party/licenses/sherpa-onnx/LICENSE") },
  { name: "ONNX Runtime", license: "MIT", file: join(repository, "third_party/licenses/onnxruntime/LICENSE") },
  debian("WebKitGTK", "libwebkit2gtk-4.1-0", "LGPL-2.1-or-later and BSD-2-Clause"),
  debian("GTK", "libgtk-3-0", "LGPL-2.1-or-later"),
  debian("GLib", "libglib2.0-0", "LGPL-2.1-or-later"),
  debian("ICU", "libicu72", "Unicode-3.0"),
  debian("OpenSSL", "libssl3", "Apache-2.0"),
  debian("libcurl", "libcurl4", "curl"),
  debian("libpng", "libpng16-16", "Libpng"),
  debian("Brotli", "libbrotli1", "MIT"),
  debian("JSON for Modern C++", "nlohmann-json3-dev", "MIT"),
];
