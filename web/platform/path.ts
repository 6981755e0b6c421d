// The application's folders and path arithmetic, from the shell.
import { invoke } from "./index";
import type { BaseDirectory } from "./fs";

function folder(directory: BaseDirectory): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory });
}

export const appConfigDir = () => folder("AppConfig");
export const appDataDir = () => folder("AppData");
export const appLocalDataDir = () => folder("AppLocalData");
export const appCacheDir = () => folder("AppCache");
export const appLogDir = () => folder("AppLog");

/** Joined and normalised; an absolute part starts over. */
export function join(...paths: string[]): Promise<string> {
  return invoke<string>("plugin:path|join", { paths });
}

export function resolve(...paths: string[]): Promise<string> {
  return invoke<string>("plugin:path|resolve", { paths });
}

export function normalize(path: string): Promise<string> {
  return invoke<string>("plugin:path|normalize", { path });
}

export function dirname(path: string): Promise<string> {
  return invoke<string>("plugin:path|dirname", { path });
}

export function basename(path: string, ext?: string): Promise<string> {
  return invoke<string>("plugin:path|basename", { path, ext });
}

/** Without the dot; "" when there is none. */
export function extname(path: string): Promise<string> {
  return invoke<string>("plugin:path|extname", { path });
}

export function isAbsolute(path: string): Promise<boolean> {
  return invoke<boolean>("plugin:path|is_absolute", { path });
}
