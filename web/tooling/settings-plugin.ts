// Reads the shared settings file at build time and hands the interface the
// few values it needs: through the virtual module "virtual:ovrel-settings" and
// into the page (the analytics script tag). OVREL_SETTINGS_FILE points the
// build at another settings file, so a test build can use loopback endpoints.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { secureServiceOrigin } from "../account/serviceOrigin.ts";


const VIRTUAL_ID = "virtual:ovrel-settings";
const RESOLVED_ID = "\0" + VIRTUAL_ID;
const ANALYTICS_MARKER = "<!--ovrel:analytics-->";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const webRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");

export interface InterfaceSettings {
  productName: string;
  productVersion: string;
  crashReportDsn: string;
  connectivityProbe: string;
  /** The maker's web origin (its web service and the built-in store extensions), without a trailing slash. */
  makerService: string;
  /** The web-font service whose style sheets the reader fetches. */
  fontService: string;
  analyticsHost: string;
  analyticsWebsiteId: string;
  /** The page's nonce placeholder, replaced by a fresh number in every page response. */
  scriptNoncePlaceholder: string;
  buildCommit: string;
  cloudDatabaseAppId: string;
  /** The cloud database service's HTTP and WebSocket addresses. */
  cloudDatabaseApi: string;
  cloudDatabaseSocket: string;
  supportEmail: string;
  /** A test build: the in-memory cloud database and loopback services. Off in the product. */
  testBuild: boolean;
}

function text(section: Record<string, unknown> | undefined, key: string, where: string): string {
  const value = section?.[key];
  if (value === undefined) return "";
  if (typeof value !== "string") throw new Error(`${where}: "${key}" must be a string`);
  return value.trim();
}

function flag(section: Record<string, unknown> | undefined, key: string, where: string): boolean {
  const value = section?.[key];
  if (value === undefined) return false;
  if (typeof value !== "boolean") throw new Error(`${where}: "${key}" must be true or false`);
  return value;
}

function buildCommit(): string {
  if (process.env.OVREL_COMMIT) return process.env.OVREL_COMMIT;
  try {
    return execFileSync("git", ["rev-parse", "HEAD"], { cwd: webRoot, encoding: "utf8" }).trim();
  } catch {
    return "unknown";
  }
}

export function readInterfaceSettings(file = process.env.OVREL_SETTINGS_FILE ?? resolve(webRoot, "../config/settings.json")): InterfaceSettings {
  const raw = JSON.parse(readFileSync(file, "utf8")) as Record<string, Record<string, unknown> | undefined>;
  const settings: InterfaceSettings = {
    productName: text(raw.product, "name", file),
    productVersion: text(raw.product, "version", file),
    crashReportDsn: text(raw.endpoints, "crashReportDsn", file),
    connectivityProbe: text(raw.endpoints, "connectivityProbe", file),
    makerService: text(raw.endpoints, "makerService", file).replace(/\/+$/, ""),
    fontService: text(raw.endpoints, "fontService", file).replace(/\/+$/, ""),
    analyticsHost: text(raw.endpoints, "analyticsHost", file),
    analyticsWebsiteId: text(raw.keys, "analyticsWebsiteId", file),
    scriptNoncePlaceholder: text(raw.page, "scriptNoncePlaceholder", file),
    buildCommit: buildCommit(),
    cloudDatabaseAppId: text(raw.keys, "cloudDatabaseAppId", file),
    cloudDatabaseApi: text(raw.endpoints, "cloudDatabaseApi", file),
    cloudDatabaseSocket: text(raw.endpoints, "cloudDatabaseSocket", file),
    supportEmail: text(raw.product, "supportEmail", file),
    testBuild: flag(raw.testing, "testBuild", file),
  };
  if (!settings.productName || !settings.productVersion) {
    throw new Error(`${file}: product.name and product.version are required`);
  }
  if (!/^__[A-Z_]+__$/.test(settings.scriptNoncePlaceholder)) {
    throw new Error(`${file}: page.scriptNoncePlaceholder must be upper-case letters and underscores framed by "__"`);
  }
  if (settings.analyticsHost) {
    const url = new URL(settings.analyticsHost);
    if (url.protocol !== "https:" && url.hostname !== "127.0.0.1" && url.hostname !== "localhost") {
      throw new Error(`${file}: endpoints.analyticsHost must be an https address`);
    }
    settings.analyticsHost = url.origin;
  }
  if (settings.analyticsWebsiteId && !UUID.test(settings.analyticsWebsiteId)) {
    throw new Error(`${file}: keys.analyticsWebsiteId must be a UUID`);
  }
  if (settings.connectivityProbe) new URL(settings.connectivityProbe);
  if (settings.cloudDatabaseAppId && !UUID.test(settings.cloudDatabaseAppId)) {
    throw new Error(`${file}: keys.cloudDatabaseAppId must be a UUID`);
  }
  if (settings.makerService) {
    // The service receives the user's sign-in token in every call.
    try {
      settings.makerService = secureServiceOrigin(settings.makerService, settings.testBuild);
    } catch (error) {
      throw new Error(`${file}: endpoints.makerService: ${(error as Error).message}`);
    }
  }
  if (settings.fontService) new URL(settings.fontService);
  return settings;
}

export function analyticsScriptTag(settings: InterfaceSettings): string {
  if (!settings.analyticsHost || !settings.analyticsWebsiteId) return "";
  return (
    `<script async src="${settings.analyticsHost}/script.js" data-website-id="${settings.analyticsWebsiteId}"` +
    ` data-auto-track="false" data-tag="app" data-do-not-track="true" nonce="${settings.scriptNoncePlaceholder}"></script>`
  );
}

/**
 * Fails the build when a style sheet reads the system colour preference: the
 * interface's dark mode follows only the `dark` class.
 */
export function themeGuardPlugin(): Plugin {
  return {
    name: "ovrel-theme-guard",
    apply: "build",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === "asset" && file.fileName.endsWith(".css") && String(file.source).includes("prefers-color-scheme")) {
          this.error(`${file.fileName} reads prefers-color-scheme; dark mode must follow only the "dark" class`);
        }
      }
    },
  };
}

export function settingsPlugin(): Plugin {
  let settings: InterfaceSettings;
  return {
    name: "ovrel-settings",
    configResolved() {
      settings = readInterfaceSettings();
    },
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : undefined;
    },
    load(id) {
      if (id !== RESOLVED_ID) return undefined;
      const { analyticsHost: _host, analyticsWebsiteId: _id, ...exposed } = settings;
      return Object.entries(exposed)
        .map(([key, value]) => `export const ${key} = ${JSON.stringify(value)};`)
        .join("\n");
    },
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        if (!html.includes(ANALYTICS_MARKER)) throw new Error(`index.html lacks ${ANALYTICS_MARKER}`);
        return html.replace(ANALYTICS_MARKER, analyticsScriptTag(settings));
      },
    },
  };
}
