import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { shareCardBookDetails } from "./bookDetails";
import { saveBlob, shareFile, shareResultToast } from "./shareActions";

const bytes = new Uint8Array([137, 80, 78, 71]);
// jsdom's Blob cannot read itself back.
const png = Object.assign(new Blob([bytes], { type: "image/png" }), { arrayBuffer: async () => bytes.slice().buffer });
const filter = { name: "Image", extensions: ["png"] };

describe("saving through the save dialog", () => {
  const outside = mkdtempSync(join(tmpdir(), "ovrel-saved-"));
  afterEach(() => vi.unstubAllGlobals());
  afterAll(() => rmSync(outside, { recursive: true, force: true }));

  test("writes the chosen file, and only that file outside the app's folders", async () => {
    const chosen = join(outside, "card.png");
    const bridge = installFakeBridge({ commands: { "plugin:dialog|save": () => chosen } });
    await expect(saveBlob(png, "ovrel-quote.png", filter, "Could not save quote card")).resolves.toEqual({ ok: true, method: "save-dialog" });
    expect([...readFileSync(chosen)]).toEqual([137, 80, 78, 71]);
    expect(bridge.calls.find((call) => call.cmd === "plugin:dialog|save")?.args).toEqual({
      options: { defaultPath: "ovrel-quote.png", filters: [filter] },
    });
    const { writeFile } = await import("../platform/fs");
    await expect(writeFile(join(outside, "other.png"), new Uint8Array([1]))).rejects.toMatch(/^forbidden path/);
  });

  test("a closed dialog is a silent cancellation; a failed write is an error, never a success", async () => {
    installFakeBridge({ commands: { "plugin:dialog|save": () => null } });
    const cancelled = await saveBlob(png, "ovrel-quote.png", filter, "fallback");
    expect(cancelled).toEqual({ ok: false, message: "Save cancelled" });
    expect(shareResultToast(cancelled)).toBeNull();

    installFakeBridge({ commands: { "plugin:dialog|save": () => join(outside, "missing-folder", "card.png") } });
    const failed = await saveBlob(png, "ovrel-quote.png", filter, "fallback");
    expect(failed.ok).toBe(false);
    expect(shareResultToast(failed)?.type).toBe("error");
  });

  test("a failing dialog on the desktop falls back to a download", async () => {
    installFakeBridge({ commands: { "plugin:dialog|save": () => Promise.reject("no portal") } });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    URL.createObjectURL = vi.fn(() => "blob:card");
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    await expect(saveBlob(png, "ovrel-quote.png", filter, "fallback")).resolves.toEqual({ ok: true, method: "download" });
    expect(click).toHaveBeenCalledTimes(1);
    expect(shareResultToast({ ok: true, method: "download" })).toEqual({ message: "Download started", type: "success" });
  });

});

describe("the share sheet", () => {
  afterEach(() => vi.unstubAllGlobals());
  const file = new File([png], "ovrel-quote.png", { type: "image/png" });

  test("absent, or refusing the file, gives none; an abort is a cancellation", async () => {
    vi.stubGlobal("navigator", { ...navigator, share: undefined });
    expect(await shareFile(file, "t", "c")).toBeNull();
    vi.stubGlobal("navigator", { ...navigator, share: vi.fn(), canShare: () => false });
    expect(await shareFile(file, "t", "c")).toBeNull();
    vi.stubGlobal("navigator", { ...navigator, share: () => Promise.reject(new DOMException("no", "AbortError")), canShare: () => true });
    expect(await shareFile(file, "t", "c")).toEqual({ ok: false, message: "Share cancelled" });
  });
});

describe("the book on the card", () => {
  test.each([
    [{ title: "Untitled Book", author: "Unknown Author", coverUrl: null }, { title: "Moby-Dick", author: "Herman Melville", cover: { url: "https://c/1.jpg" } }, { title: "Moby-Dick", author: "Herman Melville", coverUrl: "https://c/1.jpg" }],
    [{ title: " Dune ", author: "", coverUrl: "blob:x" }, null, { title: "Dune", coverUrl: "blob:x" }],
    [null, { title: "Open book" }, { title: "Untitled", coverUrl: null }],
  ])("%j with %j", (session, row, expected) => {
    expect(shareCardBookDetails(session, row)).toEqual(expected);
  });
});
