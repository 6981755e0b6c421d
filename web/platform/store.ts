// The key-value store plugin: JSON files in the application data folder
// ("settings.json", "book-locations.json", ...). Loading one path twice gives
// the same store, so parts of the page that share a file share its values.
import { invoke } from "./index";
import { callPlugin } from "./plugin-invoke";

export interface StoreOptions {
  /** Values the store starts with when its file lacks them. */
  defaults?: Record<string, unknown>;
  /** Saves by itself this long (ms) after the last change; true: 100 ms; false: only on save(). Default true. */
  autoSave?: boolean | number;
}

export class Store {
  private constructor(readonly rid: number) {}

  /** Opens the store file `path` (relative to the data folder). */
  static async load(path: string, options?: StoreOptions): Promise<Store> {
    return new Store(await callPlugin<number>("plugin:store|load", { path, options }));
  }

  /** The store of `path` when it is already open, else null. */
  static async get(path: string): Promise<Store | null> {
    const rid = await callPlugin<number | null>("plugin:store|get_store", { path });
    return rid === null ? null : new Store(rid);
  }

  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await callPlugin<[T, boolean]>("plugin:store|get", { rid: this.rid, key });
    return exists ? value : undefined;
  }

  set(key: string, value: unknown): Promise<void> {
    return callPlugin<void>("plugin:store|set", { rid: this.rid, key, value });
  }

  has(key: string): Promise<boolean> {
    return callPlugin<boolean>("plugin:store|has", { rid: this.rid, key });
  }

  /** True when the key was there. */
  delete(key: string): Promise<boolean> {
    return callPlugin<boolean>("plugin:store|delete", { rid: this.rid, key });
  }

  clear(): Promise<void> {
    return callPlugin<void>("plugin:store|clear", { rid: this.rid });
  }

  /** Back to the defaults. */
  reset(): Promise<void> {
    return callPlugin<void>("plugin:store|reset", { rid: this.rid });
  }

  keys(): Promise<string[]> {
    return callPlugin<string[]>("plugin:store|keys", { rid: this.rid });
  }

  values<T = unknown>(): Promise<T[]> {
    return callPlugin<T[]>("plugin:store|values", { rid: this.rid });
  }

  entries<T = unknown>(): Promise<[string, T][]> {
    return callPlugin<[string, T][]>("plugin:store|entries", { rid: this.rid });
  }

  length(): Promise<number> {
    return callPlugin<number>("plugin:store|length", { rid: this.rid });
  }

  /** Reads the file again. */
  reload(): Promise<void> {
    return callPlugin<void>("plugin:store|reload", { rid: this.rid });
  }

  /** Writes the file now (in one step: the old content or the new, never a mix). */
  save(): Promise<void> {
    return callPlugin<void>("plugin:store|save", { rid: this.rid });
  }

  /** Lets the store go; a later load reads the file again. Closing a resource is the shell's own call. */
  close(): Promise<void> {
    return invoke<void>("plugin:resources|close", { rid: this.rid });
  }
}

export function load(path: string, options?: StoreOptions): Promise<Store> {
  return Store.load(path, options);
}
