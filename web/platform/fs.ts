// The file-system plugin. Paths are absolute, or relative to `baseDir`; the
// shell allows only the application's folders (and never the web view's own
// data), so any other path rejects with "forbidden path: ...". There is no
// stat: file times are not available to the page.
import { callPlugin } from "./plugin-invoke";

export const BaseDirectory = {
  AppConfig: "AppConfig",
  AppData: "AppData",
  AppLocalData: "AppLocalData",
  AppCache: "AppCache",
  AppLog: "AppLog",
} as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

export interface FsOptions {
  baseDir?: BaseDirectory;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export async function readFile(path: string, options?: FsOptions): Promise<Uint8Array> {
  return new Uint8Array(await callPlugin<ArrayBuffer>("plugin:fs|read_file", { path, options }));
}

export async function readTextFile(path: string, options?: FsOptions): Promise<string> {
  const bytes = await callPlugin<ArrayBuffer>("plugin:fs|read_text_file", { path, options });
  return new TextDecoder().decode(bytes);
}

/** Creates or replaces the file with exactly these bytes. */
export function writeFile(path: string, data: Uint8Array | ArrayBuffer, options?: FsOptions): Promise<void> {
  const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : data;
  return callPlugin<void>("plugin:fs|write_file", { path, data: bytes, options });
}

export function writeTextFile(path: string, data: string, options?: FsOptions): Promise<void> {
  return callPlugin<void>("plugin:fs|write_text_file", { path, data, options });
}

export function mkdir(path: string, options?: FsOptions & { recursive?: boolean }): Promise<void> {
  return callPlugin<void>("plugin:fs|mkdir", { path, options });
}

export function exists(path: string, options?: FsOptions): Promise<boolean> {
  return callPlugin<boolean>("plugin:fs|exists", { path, options });
}

/** The folder's entries, in the order the file system lists them. */
export function readDir(path: string, options?: FsOptions): Promise<DirEntry[]> {
  return callPlugin<DirEntry[]>("plugin:fs|read_dir", { path, options });
}

export function remove(path: string, options?: FsOptions & { recursive?: boolean }): Promise<void> {
  return callPlugin<void>("plugin:fs|remove", { path, options });
}

export function rename(
  oldPath: string,
  newPath: string,
  options?: { oldPathBaseDir?: BaseDirectory; newPathBaseDir?: BaseDirectory },
): Promise<void> {
  return callPlugin<void>("plugin:fs|rename", { oldPath, newPath, options });
}
