// The installed store extensions, kept in the key-value store file
// "extensions.json" of the data folder. Outside the app's window (a plain
// browser) the same two lists live in local storage instead.
import { isBridgeAvailable } from "../platform";
import { Store } from "../platform/store";
import { getBuiltInExtensions, type ExtensionSource } from "./builtInExtensions";
import { fetchJson, normalizeManifestUrl, validateManifest, type ExtensionManifest } from "./protocol";

export interface InstalledExtension {
  manifestUrl: string;
  manifest: ExtensionManifest;
  /** ISO 8601 times. */
  installedAt: string;
  updatedAt?: string;
}

export interface ExtensionsState {
  installedExtensions: InstalledExtension[];
  /** Manifest addresses and built-in ids the user removed. */
  deletedSeedManifestUrls: string[];
}

export const EXTENSIONS_STORE_FILE = "extensions.json";
export const EXTENSIONS_LOCAL_STORAGE_KEY = "ovrel:extensions.json";

const emptyState = (): ExtensionsState => ({ installedExtensions: [], deletedSeedManifestUrls: [] });

const asList = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** The stored entries that still make sense; a damaged one is dropped rather than breaking the Store. */
function asInstalledList(value: unknown): InstalledExtension[] {
  return asList<Partial<InstalledExtension>>(value).flatMap((entry) => {
    try {
      if (typeof entry?.manifestUrl !== "string" || typeof entry.installedAt !== "string") throw new Error("Extension entry is invalid");
      const kept: InstalledExtension = { manifestUrl: entry.manifestUrl, manifest: validateManifest(entry.manifest), installedAt: entry.installedAt };
      if (typeof entry.updatedAt === "string") kept.updatedAt = entry.updatedAt;
      return [kept];
    } catch (error) {
      console.warn("Ignoring a damaged store extension entry:", error);
      return [];
    }
  });
}

let useLocalStorage = false;
let storeFile: Promise<Store> | null = null;

function openStoreFile(): Promise<Store> {
  storeFile ??= Store.load(EXTENSIONS_STORE_FILE, { autoSave: false }).catch((error: unknown) => {
    storeFile = null;
    throw error;
  });
  return storeFile;
}

function readLocalStorage(): ExtensionsState {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(EXTENSIONS_LOCAL_STORAGE_KEY) ?? "null");
    const state = parsed as Partial<ExtensionsState> | null;
    return {
      installedExtensions: asInstalledList(state?.installedExtensions),
      deletedSeedManifestUrls: asList<string>(state?.deletedSeedManifestUrls).filter((u) => typeof u === "string"),
    };
  } catch {
    return emptyState();
  }
}

/** Runs `inStore`; outside the app's window a failure moves the page to local storage for good. */
async function withFallback<T>(inStore: () => Promise<T>, inLocalStorage: () => T): Promise<T> {
  if (!useLocalStorage) {
    try {
      return await inStore();
    } catch (error) {
      if (isBridgeAvailable() || typeof localStorage === "undefined") throw error;
      useLocalStorage = true;
    }
  }
  return inLocalStorage();
}

export function readState(): Promise<ExtensionsState> {
  return withFallback(async () => {
    const store = await openStoreFile();
    return {
      installedExtensions: asInstalledList(await store.get("installedExtensions")),
      deletedSeedManifestUrls: asList<string>(await store.get("deletedSeedManifestUrls")).filter((u) => typeof u === "string"),
    };
  }, readLocalStorage);
}

export function writeState(state: ExtensionsState): Promise<void> {
  return withFallback(
    async () => {
      const store = await openStoreFile();
      await store.set("installedExtensions", state.installedExtensions);
      await store.set("deletedSeedManifestUrls", state.deletedSeedManifestUrls);
      await store.save();
    },
    () => localStorage.setItem(EXTENSIONS_LOCAL_STORAGE_KEY, JSON.stringify(state)),
  );
}

/** Adds the built-ins the user has not removed; an entry with a built-in's id takes the built-in's address and manifest. */
export function ensureBuiltInExtensions(
  state: ExtensionsState,
  now: Date,
  builtIns: ExtensionSource[] = getBuiltInExtensions(),
): ExtensionsState {
  const installed = [...state.installedExtensions];
  for (const builtIn of builtIns) {
    const removed = state.deletedSeedManifestUrls;
    if (removed.includes(builtIn.manifestUrl) || removed.includes(builtIn.manifest.id)) continue;
    const index = installed.findIndex((entry) => entry.manifest.id === builtIn.manifest.id);
    if (index >= 0) installed[index] = { ...installed[index], manifestUrl: builtIn.manifestUrl, manifest: builtIn.manifest };
    else installed.push({ manifestUrl: builtIn.manifestUrl, manifest: builtIn.manifest, installedAt: now.toISOString() });
  }
  return { ...state, installedExtensions: installed };
}

// Every change reads, edits and writes the whole state; one at a time, so
// two changes never overwrite each other.
let pending: Promise<unknown> = Promise.resolve();
function serially<T>(change: () => Promise<T>): Promise<T> {
  const next = pending.then(change, change);
  pending = next.catch(() => {});
  return next;
}

async function readWithBuiltIns(): Promise<ExtensionsState> {
  return ensureBuiltInExtensions(await readState(), new Date());
}

export async function fetchExtensionManifest(address: string): Promise<ExtensionSource> {
  const manifestUrl = normalizeManifestUrl(address);
  const manifest = validateManifest(await fetchJson(manifestUrl, "Manifest returned "));
  return { manifestUrl, manifest };
}

export function loadInstalledExtensions(): Promise<InstalledExtension[]> {
  return serially(async () => {
    const state = await readWithBuiltIns();
    await writeState(state);
    return state.installedExtensions;
  });
}

export async function installExtension(address: string): Promise<InstalledExtension[]> {
  // Fetched first, so the address's and the manifest's own errors come first.
  const { manifestUrl, manifest } = await fetchExtensionManifest(address);
  return serially(async () => {
    const state = await readWithBuiltIns();
    const existing = state.installedExtensions.find(
      (entry) => entry.manifestUrl === manifestUrl || entry.manifest.id === manifest.id,
    );
    if (existing) throw new Error(`${existing.manifest.name} is already installed`);
    state.installedExtensions.push({ manifestUrl, manifest, installedAt: new Date().toISOString() });
    await writeState(state);
    return state.installedExtensions;
  });
}

export function deleteExtension(address: string): Promise<InstalledExtension[]> {
  const manifestUrl = normalizeManifestUrl(address);
  return serially(async () => {
    const state = await readWithBuiltIns();
    const entry = state.installedExtensions.find((e) => e.manifestUrl === manifestUrl);
    const removed = new Set(state.deletedSeedManifestUrls);
    removed.add(manifestUrl);
    if (entry && getBuiltInExtensions().some((b) => b.manifest.id === entry.manifest.id)) removed.add(entry.manifest.id);
    const next: ExtensionsState = {
      installedExtensions: state.installedExtensions.filter((e) => e.manifestUrl !== manifestUrl),
      deletedSeedManifestUrls: [...removed],
    };
    await writeState(next);
    return next.installedExtensions;
  });
}

export async function refreshExtension(address: string): Promise<InstalledExtension[]> {
  const { manifestUrl, manifest } = await fetchExtensionManifest(address);
  return serially(async () => {
    const state = await readWithBuiltIns();
    const updatedAt = new Date().toISOString();
    state.installedExtensions = state.installedExtensions.map((entry) =>
      entry.manifestUrl === manifestUrl ? { ...entry, manifest, updatedAt } : entry,
    );
    await writeState(state);
    return state.installedExtensions;
  });
}

/** For tests: forget the open store file and the local-storage switch. */
export function resetExtensionsStorage(): void {
  useLocalStorage = false;
  storeFile = null;
  pending = Promise.resolve();
}
