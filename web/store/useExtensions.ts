// The installed extensions for the Store and its sources page. The list is
// loaded once and shared by every hook instance; changes replace it.
import { useCallback, useEffect, useMemo, useState } from "react";
import type { ExtensionSource } from "./builtInExtensions";
import { storeCatalogCache } from "./catalogCache";
import {
  deleteExtension,
  fetchExtensionManifest,
  installExtension,
  loadInstalledExtensions,
  refreshExtension,
  type InstalledExtension,
} from "./extensions";
import { normalizeManifestUrl } from "./protocol";

let cachedExtensions: InstalledExtension[] | null = null;
let sharedLoad: Promise<InstalledExtension[]> | null = null;
const holders = new Set<(list: InstalledExtension[]) => void>();

function loadShared(): Promise<InstalledExtension[]> {
  sharedLoad ??= loadInstalledExtensions()
    .then((list) => {
      cachedExtensions = list;
      return list;
    })
    .finally(() => {
      sharedLoad = null;
    });
  return sharedLoad;
}

function publish(list: InstalledExtension[]) {
  cachedExtensions = list;
  for (const holder of holders) holder(list);
}

/** For tests: forget the shared list. */
export function resetExtensionsCache(): void {
  cachedExtensions = null;
  sharedLoad = null;
}

export interface UseExtensions {
  extensions: InstalledExtension[];
  isLoading: boolean;
  error: string | null;
  reload(): Promise<void>;
  install(address: string): Promise<InstalledExtension[]>;
  remove(address: string): Promise<InstalledExtension[]>;
  refresh(address: string): Promise<InstalledExtension[]>;
  preview(address: string): Promise<ExtensionSource>;
}

export function useExtensions(): UseExtensions {
  const [extensions, setExtensions] = useState<InstalledExtension[]>(() => cachedExtensions ?? []);
  const [isLoading, setIsLoading] = useState(cachedExtensions === null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    holders.add(setExtensions);
    return () => void holders.delete(setExtensions);
  }, []);

  const load = useCallback(async (fresh: boolean) => {
    setIsLoading(true);
    setError(null);
    try {
      if (fresh) sharedLoad = null;
      publish(await loadShared());
    } catch (failure) {
      console.error("Failed to load extensions:", failure);
      setError("Failed to load extensions");
    } finally {
      setIsLoading(false);
    }
  }, []);

  useEffect(() => {
    if (cachedExtensions === null) void load(false);
  }, [load]);

  const reload = useCallback(() => load(true), [load]);

  const install = useCallback(async (address: string) => {
    const list = await installExtension(address);
    publish(list);
    return list;
  }, []);

  const remove = useCallback(async (address: string) => {
    const list = await deleteExtension(address);
    storeCatalogCache.invalidateExtension({ manifestUrl: normalizeManifestUrl(address) });
    publish(list);
    return list;
  }, []);

  const refresh = useCallback(async (address: string) => {
    const list = await refreshExtension(address);
    storeCatalogCache.invalidateExtension({ manifestUrl: normalizeManifestUrl(address) });
    publish(list);
    return list;
  }, []);

  return useMemo(
    () => ({ extensions, isLoading, error, reload, install, remove, refresh, preview: fetchExtensionManifest }),
    [extensions, isLoading, error, reload, install, remove, refresh],
  );
}
