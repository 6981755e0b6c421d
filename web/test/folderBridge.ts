// A stand-in for the app's bridge in Vitest that works on a real temporary
// folder: the file-system, path and store plugins over the application's
// folders (anything else is refused with "forbidden path", as the shell does),
// the book-file command, the file dialog and the window's drop event.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, normalize, resolve, sep } from "node:path";

type Handler = (event: { event: string; payload: unknown }) => void;
type Override = (args: Record<string, unknown>) => unknown;

export interface FolderBridge {
  root: string;
  localData: string;
  /** Every command called, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Replaces one command's answer (throwing or returning a rejected promise fails the call). */
  override(cmd: string, answer: Override): void;
  emit(event: string, payload: unknown): void;
  /** The next answer of the file dialog. */
  pick(paths: string | string[] | null): void;
  remove(): void;
}

function toBytes(data: unknown): Uint8Array {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return Uint8Array.from(data as number[]);
}

export function installFolderBridge(): FolderBridge {
  const root = mkdtempSync(join(tmpdir(), "ovrel-vitest-"));
  const folders: Record<string, string> = {
    AppConfig: join(root, "config"),
    AppData: join(root, "data"),
    AppLocalData: join(root, "data"),
    AppCache: join(root, "cache"),
    AppLog: join(root, "data", "logs"),
  };
  const allowed = [...new Set(Object.values(folders))];
  const stores = new Map<number, { path: string; values: Record<string, unknown> }>();
  const storeByPath = new Map<string, number>();
  const listeners = new Map<string, Set<Handler>>();
  const overrides = new Map<string, Override>();
  const calls: FolderBridge["calls"] = [];
  let picked: string | string[] | null = null;

  const scoped = (args: Record<string, unknown>, key = "path"): string => {
    const options = args.options as { baseDir?: string } | undefined;
    const raw = String(args[key]);
    const path = normalize(options?.baseDir ? join(folders[options.baseDir], raw) : raw);
    if (!allowed.some((folder) => path === folder || path.startsWith(folder + sep))) throw `forbidden path: ${raw}`;
    return path;
  };

  const commands: Record<string, Override> = {
    "plugin:path|resolve_directory": (a) => folders[a.directory as string],
    "plugin:path|join": (a) => join(...(a.paths as string[])),
    "plugin:fs|mkdir": (a) => void mkdirSync(scoped(a), { recursive: true }),
    "plugin:fs|exists": (a) => existsSync(scoped(a)),
    "plugin:fs|read_dir": (a) =>
      readdirSync(scoped(a), { withFileTypes: true }).map((e) => ({
        name: e.name,
        isDirectory: e.isDirectory(),
        isFile: e.isFile(),
        isSymlink: e.isSymbolicLink(),
      })),
    "plugin:fs|read_file": (a) => {
      const bytes = readFileSync(scoped(a));
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    },
    "plugin:fs|write_file": (a) => void writeFileSync(scoped(a), toBytes(a.data)),
    "plugin:fs|remove": (a) => {
      const path = scoped(a);
      if (statSync(path).isDirectory()) rmSync(path, { recursive: Boolean((a.options as { recursive?: boolean })?.recursive) });
      else unlinkSync(path);
    },
    "plugin:store|load": (a) => {
      const path = join(folders.AppData, String(a.path));
      const known = storeByPath.get(path);
      if (known !== undefined) return known;
      const values = existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {};
      const rid = stores.size + 1;
      stores.set(rid, { path, values });
      storeByPath.set(path, rid);
      return rid;
    },
    "plugin:store|get": (a) => {
      const store = stores.get(a.rid as number)!;
      const key = String(a.key);
      return key in store.values ? [store.values[key], true] : [null, false];
    },
    "plugin:store|set": (a) => void (stores.get(a.rid as number)!.values[String(a.key)] = a.value),
    "plugin:store|length": (a) => Object.keys(stores.get(a.rid as number)!.values).length,
    "plugin:store|save": (a) => {
      const store = stores.get(a.rid as number)!;
      mkdirSync(resolve(store.path, ".."), { recursive: true });
      writeFileSync(store.path, JSON.stringify(store.values));
    },
    "plugin:dialog|open": () => picked,
    "read_epub_file": (a) => {
      const path = String(a.path);
      if (!path.toLowerCase().endsWith(".epub")) throw "Only .epub files can be read";
      const bytes = readFileSync(path);
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    },
  };

  window.__OVREL_IPC__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const answer = overrides.get(cmd) ?? commands[cmd];
      if (!answer) throw `${cmd} not allowed`;
      try {
        return await answer(args);
      } catch (error) {
        if (typeof error === "string") throw error;
        throw (error as Error).message;
      }
    },
    listen: async (event: string, handler: Handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  } as never;

  return {
    root,
    localData: folders.AppLocalData,
    calls,
    override: (cmd, answer) => overrides.set(cmd, answer),
    emit: (event, payload) => listeners.get(event)?.forEach((handler) => handler({ event, payload })),
    pick: (paths) => (picked = paths),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

/** Object.groupBy and Map.groupBy, which the EPUB parser uses, for Node versions without them. */
export function polyfillGroupBy(): void {
  const groupBy = <T>(items: Iterable<T>, key: (item: T, index: number) => unknown) => {
    const groups = new Map<unknown, T[]>();
    let index = 0;
    for (const item of items) {
      const k = key(item, index++);
      if (!groups.has(k)) groups.set(k, []);
      groups.get(k)!.push(item);
    }
    return groups;
  };
  const O = Object as unknown as { groupBy?: unknown };
  const M = Map as unknown as { groupBy?: unknown };
  O.groupBy ??= (items: Iterable<unknown>, key: (item: unknown, index: number) => PropertyKey) =>
    Object.assign(Object.create(null), Object.fromEntries(groupBy(items, key)));
  M.groupBy ??= groupBy;
}
