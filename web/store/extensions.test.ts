import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getBuiltInExtensions } from "./builtInExtensions";
import {
  deleteExtension,
  ensureBuiltInExtensions,
  EXTENSIONS_LOCAL_STORAGE_KEY,
  installExtension,
  loadInstalledExtensions,
  refreshExtension,
  resetExtensionsStorage,
} from "./extensions";

const manifest = (id: string, name: string, version = "1.0.0") => ({
  schemaVersion: 1,
  id,
  version,
  name,
  description: `${name}'s books.`,
  resources: ["catalog", "download"],
  types: ["book"],
  catalogs: [{ id: "all", type: "book", name: "All" }],
});

// Outside the app's window the record lives in local storage; the manifests come from a stubbed fetch.
let served: Record<string, unknown>;
beforeEach(() => {
  localStorage.clear();
  resetExtensionsStorage();
  served = {};
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => (url in served ? Response.json(served[url]) : new Response("missing", { status: 404 }))),
  );
});
afterEach(() => vi.unstubAllGlobals());

const names = (list: { manifest: { name: string } }[]) => list.map((e) => e.manifest.name);
const [standard, authors] = getBuiltInExtensions();

describe("installed extensions", () => {
  it("start with the built-ins, and a removed built-in stays away across reloads until added again by address", async () => {
    expect(names(await loadInstalledExtensions())).toEqual(["Standard Ebooks", "Ovrel"]);
    expect(names(await deleteExtension(standard.manifestUrl))).toEqual(["Ovrel"]);
    resetExtensionsStorage();
    expect(names(await loadInstalledExtensions())).toEqual(["Ovrel"]);
    expect(JSON.parse(localStorage.getItem(EXTENSIONS_LOCAL_STORAGE_KEY)!).deletedSeedManifestUrls).toEqual([
      standard.manifestUrl,
      "standard-ebooks",
    ]);

    served[standard.manifestUrl] = standard.manifest;
    expect(names(await installExtension(standard.manifestUrl))).toEqual(["Ovrel", "Standard Ebooks"]);
    expect(names(await loadInstalledExtensions())).toEqual(["Ovrel", "Standard Ebooks"]);
  });

  it("install by a typed address, refuse a second copy by address or id, and report the server's status", async () => {
    served["https://shelf.example/store/manifest.json"] = manifest("shelf", "Shelf");
    served["https://mirror.example/manifest.json"] = manifest("shelf", "Shelf mirror");
    const list = await installExtension("https://shelf.example/store#top");
    expect(list.at(-1)).toMatchObject({ manifestUrl: "https://shelf.example/store/manifest.json", manifest: { id: "shelf" } });
    await expect(installExtension("https://shelf.example/store/")).rejects.toThrow("Shelf is already installed");
    await expect(installExtension("https://mirror.example")).rejects.toThrow("Shelf is already installed");
    await expect(installExtension("https://gone.example/")).rejects.toThrow("Manifest returned 404");
    await expect(installExtension("http://shelf.example/")).rejects.toThrow("Extensions must use HTTPS, except localhost in development");
  });

  it("refresh takes the new manifest; the next load puts a built-in's own manifest back", async () => {
    served["https://shelf.example/manifest.json"] = manifest("shelf", "Shelf");
    await installExtension("https://shelf.example/");
    served["https://shelf.example/manifest.json"] = manifest("shelf", "Shelf", "2.0.0");
    served[authors.manifestUrl] = { ...authors.manifest, name: "Renamed" };
    await refreshExtension("https://shelf.example/");
    const refreshed = await refreshExtension(authors.manifestUrl);
    expect(refreshed.find((e) => e.manifest.id === "shelf")).toMatchObject({ manifest: { version: "2.0.0" }, updatedAt: expect.any(String) });
    expect(refreshed.find((e) => e.manifest.id === "ovrel-authors")?.manifest.name).toBe("Renamed");
    const reloaded = await loadInstalledExtensions();
    expect(reloaded.find((e) => e.manifest.id === "ovrel-authors")).toMatchObject({ manifest: { name: "Ovrel" }, updatedAt: expect.any(String) });
  });

  it("an entry with a built-in's id takes the built-in's address and manifest in its place", () => {
    const now = new Date("2026-02-01T00:00:00Z");
    const other = { manifestUrl: "https://x.example/manifest.json", manifest: manifest("x", "X") as never, installedAt: "a" };
    const old = { manifestUrl: "https://old.example/manifest.json", manifest: { ...authors.manifest, name: "Old" }, installedAt: "b", updatedAt: "c" };
    const state = ensureBuiltInExtensions({ installedExtensions: [other, old], deletedSeedManifestUrls: [] }, now);
    expect(state.installedExtensions).toEqual([
      other,
      { manifestUrl: authors.manifestUrl, manifest: authors.manifest, installedAt: "b", updatedAt: "c" },
      { ...standard, installedAt: now.toISOString() },
    ]);
  });

  it("damaged stored data reads as empty or drops the damaged entry", async () => {
    localStorage.setItem(EXTENSIONS_LOCAL_STORAGE_KEY, "{not json");
    expect(names(await loadInstalledExtensions())).toEqual(["Standard Ebooks", "Ovrel"]);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem(
      EXTENSIONS_LOCAL_STORAGE_KEY,
      JSON.stringify({ installedExtensions: [{ manifestUrl: "https://x.example/m.json", manifest: { id: 3 }, installedAt: "a" }], deletedSeedManifestUrls: ["ovrel-authors"] }),
    );
    expect(names(await loadInstalledExtensions())).toEqual(["Standard Ebooks"]);
  });
});
