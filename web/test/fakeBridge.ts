// The one stand-in for the app's bridge in unit tests. It stands where the
// shell injects the real one (`window.__OVREL_IPC__`), keeps the application's
// folders in a real temporary folder, and refuses exactly what the shell
// refuses: a plugin command config/capabilities.json does not allow, a path
// outside its file-system scope. Code that leans on a refused call fails here
// as it would in the app.
//
//   const bridge = installFakeBridge({ commands: { read_epub_file: () => [80, 75] } });
//   await writeTextFile("notes.txt", "hi", { baseDir: BaseDirectory.AppData });
//   expect(readFileSync(join(bridge.folders.AppData, "notes.txt"), "utf8")).toBe("hi");
//   bridge.emit("deep-link://new-url", ["ovrel://open"]);
//
// Served here: the file-system plugin's file commands, the store plugin and
// "plugin:os|platform" ("linux"). Everything else is answered by `commands`
// (by full name, "plugin:dialog|open" or "read_epub_file") or rejects as the
// shell does: "Command {name} not found".
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, renameSync, rmSync, statSync, writeFileSync, existsSync, lstatSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, isAbsolute, join, resolve } from "node:path";
import { afterEach } from "vitest";
import capabilities from "../../config/capabilities.json";
import type { EventHandler, InvokeArgs } from "../platform";

export type FakeCommand = (args: Record<string, unknown>, bytes?: Uint8Array) => unknown;

export interface FakeBridgeOptions {
  commands?: Record<string, FakeCommand>;
  /** The web view the calls come from ("main"): the capability grant names the windows it covers. */
  webview?: string;
}

export interface FakeBridge {
  /** The application's folders, inside one temporary folder removed after the test. */
  folders: Record<"AppConfig" | "AppData" | "AppLocalData" | "AppCache" | "AppLog", string>;
  /** Every call in order, arguments as they would travel (typed arrays as number lists). */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Sends an event to the page's listeners. */
  emit(event: string, payload: unknown): void;
}

type Json = Record<string, unknown>;

const allowed: Record<string, string[]> = capabilities.allowedCommands;
const denied: Record<string, string[]> = capabilities.deniedCommands;

/** The shell's refusal of a plugin command, or null when the capability allows it. */
export function capabilityRefusal(cmd: string, webview = "main"): string | null {
  const match = /^plugin:([^|]+)\|(.+)$/.exec(cmd);
  if (!match) return null;
  const [, plugin, command] = match;
  if (denied[plugin]?.includes(command)) return `Command ${cmd} denied by the application's capabilities`;
  if (!allowed[plugin]?.includes(command)) return `Command ${cmd} not allowed by the application's capabilities`;
  if (!capabilities.grant.windows.includes(webview)) {
    return `Command ${cmd} not allowed for the web view "${webview}" by the application's capabilities`;
  }
  return null;
}

function scopeMatcher(folders: FakeBridge["folders"]) {
  const variables: Record<string, string> = {
    $APPCONFIG: folders.AppConfig,
    $APPDATA: folders.AppData,
    $APPLOCALDATA: folders.AppLocalData,
    $APPCACHE: folders.AppCache,
    $APPLOG: folders.AppLog,
  };
  const expand = (pattern: string) => pattern.replace(/^\$[A-Z]+/, (name) => variables[name] ?? name);
  const matches = (pattern: string, path: string) => {
    const full = expand(pattern);
    return full.endsWith("/**") ? path.startsWith(full.slice(0, -2)) : path === full;
  };
  const scope = capabilities.globalScopes.fs;
  return (path: string) =>
    scope.allow.some(({ path: p }) => matches(p, path)) && !scope.deny.some(({ path: p }) => matches(p, path));
}

/** The path with every link of its existing part followed, as the shell checks it. */
function resolvedPath(path: string): string {
  let existing = resolve(path);
  const rest: string[] = [];
  while (!existsSync(existing) && dirname(existing) !== existing) {
    rest.unshift(existing.slice(dirname(existing).length + 1));
    existing = dirname(existing);
  }
  return join(realpathSync(existing), ...rest);
}

function plain(args: InvokeArgs | undefined): { json: Json; bytes?: Uint8Array } {
  if (args instanceof ArrayBuffer) return { json: {}, bytes: new Uint8Array(args) };
  if (ArrayBuffer.isView(args)) return { json: {}, bytes: new Uint8Array(args.buffer, args.byteOffset, args.byteLength) };
  const json = JSON.parse(
    JSON.stringify(args ?? {}, (_key, value) => (ArrayBuffer.isView(value) ? Array.from(value as Uint8Array) : value)),
  ) as Json;
  return { json };
}

let installed: { root: string } | null = null;

afterEach(() => {
  if (installed) rmSync(installed.root, { recursive: true, force: true });
  installed = null;
});

export function installFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  // A second bridge in one test replaces the first, folders and all.
  if (installed) rmSync(installed.root, { recursive: true, force: true });
  const root = realpathSync(mkdtempSync(join(tmpdir(), "ovrel-bridge-")));
  installed = { root };
  const folders: FakeBridge["folders"] = {
    AppConfig: join(root, "config"),
    AppData: join(root, "data"),
    AppLocalData: join(root, "data"),
    AppCache: join(root, "cache"),
    AppLog: join(root, "data", "logs"),
  };
  for (const folder of Object.values(folders)) mkdirSync(folder, { recursive: true });
  const inScope = scopeMatcher(folders);
  // A file chosen in the save dialog may be written for the session, that file alone.
  const chosenFiles = new Set<string>();
  const listeners = new Map<number, { event: string; handler: EventHandler }>();
  let nextListener = 1;
  const calls: FakeBridge["calls"] = [];

  const pathOf = (args: Json, key = "path", baseKey = "baseDir"): string => {
    const path = args[key];
    if (typeof path !== "string") throw `command expected a value for key ${key}`;
    const base = (args.options as Json | undefined)?.[baseKey] as keyof FakeBridge["folders"] | undefined;
    const full = base ? join(folders[base], path) : path;
    if (!isAbsolute(full)) throw `forbidden path: ${full}`;
    const resolved = resolvedPath(full);
    if (!inScope(resolved) && !chosenFiles.has(resolved)) throw `forbidden path: ${resolved}`;
    return full;
  };
  const bytesOf = (data: unknown): Uint8Array =>
    typeof data === "string" ? new TextEncoder().encode(data) : Uint8Array.from(data as number[]);
  // A copy of exactly these bytes (a Node buffer may be a view into a shared pool).
  const fileBody = (bytes: Uint8Array): ArrayBuffer => new Uint8Array(bytes).buffer;

  const stores = new Map<number, { file: string; values: Json }>();
  let nextStore = 1;
  const storeOf = (args: Json) => {
    const store = stores.get(args.rid as number);
    if (!store) throw "resource id is invalid";
    return store;
  };
  const saveStore = (store: { file: string; values: Json }) => {
    mkdirSync(dirname(store.file), { recursive: true });
    writeFileSync(store.file, JSON.stringify(store.values, null, 2));
  };

  const served: Record<string, FakeCommand> = {
    "plugin:os|platform": () => "linux",
    "plugin:fs|read_file": (args) => fileBody(readFileSync(pathOf(args))),
    "plugin:fs|read_text_file": (args) => fileBody(readFileSync(pathOf(args))),
    "plugin:fs|write_file": (args, bytes) => {
      writeFileSync(pathOf(args), bytes ?? bytesOf(args.data));
      return null;
    },
    "plugin:fs|write_text_file": (args, bytes) => {
      writeFileSync(pathOf(args), bytes ?? bytesOf(args.data));
      return null;
    },
    "plugin:fs|exists": (args) => existsSync(pathOf(args)),
    "plugin:fs|mkdir": (args) => {
      mkdirSync(pathOf(args), { recursive: Boolean((args.options as Json | undefined)?.recursive) });
      return null;
    },
    "plugin:fs|remove": (args) => {
      const path = pathOf(args);
      rmSync(path, { recursive: Boolean((args.options as Json | undefined)?.recursive) });
      return null;
    },
    "plugin:fs|rename": (args) => {
      renameSync(pathOf(args, "oldPath", "oldPathBaseDir"), pathOf(args, "newPath", "newPathBaseDir"));
      return null;
    },
    "plugin:fs|read_dir": (args) =>
      readdirSync(pathOf(args)).map((name) => {
        const entry = lstatSync(join(pathOf(args), name));
        return { name, isDirectory: entry.isDirectory(), isFile: entry.isFile(), isSymlink: entry.isSymbolicLink() };
      }),
    "plugin:store|load": (args) => {
      const file = join(folders.AppData, String(args.path));
      const values = existsSync(file) && statSync(file).isFile() ? (JSON.parse(readFileSync(file, "utf8")) as Json) : {};
      const rid = nextStore++;
      stores.set(rid, { file, values });
      return rid;
    },
    "plugin:store|get_store": (args) => {
      const file = join(folders.AppData, String(args.path));
      for (const [rid, store] of stores) if (store.file === file) return rid;
      return null;
    },
    "plugin:store|get": (args) => {
      const { values } = storeOf(args);
      const key = String(args.key);
      return key in values ? [values[key], true] : [null, false];
    },
    "plugin:store|set": (args) => {
      storeOf(args).values[String(args.key)] = args.value;
      return null;
    },
    "plugin:store|has": (args) => String(args.key) in storeOf(args).values,
    "plugin:store|delete": (args) => {
      const { values } = storeOf(args);
      const had = String(args.key) in values;
      delete values[String(args.key)];
      return had;
    },
    "plugin:store|clear": (args) => {
      storeOf(args).values = {};
      return null;
    },
    "plugin:store|keys": (args) => Object.keys(storeOf(args).values),
    "plugin:store|values": (args) => Object.values(storeOf(args).values),
    "plugin:store|entries": (args) => Object.entries(storeOf(args).values),
    "plugin:store|length": (args) => Object.keys(storeOf(args).values).length,
    "plugin:store|save": (args) => {
      saveStore(storeOf(args));
      return null;
    },
  };

  window.__OVREL_IPC__ = {
    async invoke(cmd: string, args?: InvokeArgs) {
      const { json, bytes } = plain(args);
      calls.push({ cmd, args: json });
      const refusal = capabilityRefusal(cmd, options.webview);
      if (refusal) throw refusal;
      const command = options.commands?.[cmd] ?? served[cmd];
      if (!command) throw `Command ${cmd} not found`;
      try {
        const reply = await command(json, bytes);
        if (cmd === "plugin:dialog|save" && typeof reply === "string" && isAbsolute(reply)) chosenFiles.add(resolvedPath(reply));
        return reply;
      } catch (error) {
        // Node's file errors reach the page as the shell's plain message texts.
        throw typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
      }
    },
    async listen(event: string, handler: EventHandler) {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return () => listeners.delete(id);
    },
  };

  return {
    folders,
    calls,
    emit(event, payload) {
      for (const [id, listener] of listeners) if (listener.event === event) listener.handler({ event, id, payload });
    },
  };
}
