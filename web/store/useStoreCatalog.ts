// One catalogue section's books, from the shared catalogue cache.
import { useCallback, useEffect, useMemo, useSyncExternalStore } from "react";
import { storeCatalogCache, type StoreCatalogQuery, type StoreCatalogSnapshot } from "./catalogCache";
import type { InstalledExtension } from "./extensions";
import { fetchCatalogPage, type ExtensionCatalog } from "./protocol";

export const PAGE_SIZE = 24;

export interface StoreCatalogConfig {
  extension: InstalledExtension;
  catalog: ExtensionCatalog;
}

export function useStoreCatalog({ config, search, sort }: { config: StoreCatalogConfig; search: string; sort: string }) {
  const { extension, catalog } = config;
  const { manifestUrl, installedAt, updatedAt } = extension;
  const { id: extensionId, version: extensionVersion } = extension.manifest;
  const catalogId = catalog.id;

  const query = useMemo<StoreCatalogQuery>(
    () => ({ extensionId, extensionVersion, extensionRevision: updatedAt ?? installedAt, manifestUrl, catalogId, search, sort }),
    [extensionId, extensionVersion, updatedAt, installedAt, manifestUrl, catalogId, search, sort],
  );
  const loader = useCallback(
    (skip: number) => fetchCatalogPage(manifestUrl, catalogId, { skip, limit: PAGE_SIZE, sort, search: search.trim() }),
    [manifestUrl, catalogId, sort, search],
  );
  const connection = useMemo(() => storeCatalogCache.connect(query, loader), [query, loader]);
  const snapshot: StoreCatalogSnapshot = useSyncExternalStore(connection.subscribe, connection.getSnapshot);

  useEffect(() => connection.ensure(), [connection]);

  return { ...snapshot, loadMore: connection.loadMore, retry: connection.retry };
}
