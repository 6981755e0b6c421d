import { afterEach, describe, expect, it } from "vitest";
import { ask, confirm, open } from "./dialog";
import { readFile, readTextFile, writeFile } from "./fs";
import { observeCalls, type InvokeArgs } from "./index";
import { callPlugin } from "./plugin-invoke";
import { Store } from "./store";
import { download } from "./upload";
import { onDragDropEvent } from "./window";

type Handler = (event: { event: string; payload: unknown }) => void;

/** A bridge that records calls, answers from `answer` and can emit events. */
function fakeBridge(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Handler>();
  window.__OVREL_IPC__ = {
    invoke: async (cmd: string, args?: InvokeArgs) => {
      const plain = JSON.parse(JSON.stringify(args ?? {}, (_k, v) => (ArrayBuffer.isView(v) ? Array.from(v as Uint8Array) : v)));
      calls.push({ cmd, args: plain });
      return answer(cmd, plain);
    },
    listen: async (event: string, handler: Handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
  } as never;
  const emit = (event: string, payload: unknown) => listeners.get(event)?.({ event, payload });
  return { calls, listeners, emit };
}

afterEach(() => observeCalls((call) => call));

describe("the plugin wrappers", () => {
  it("send bytes as bytes and read binary replies into byte arrays", async () => {
    const { calls } = fakeBridge((cmd) => (cmd === "plugin:fs|write_file" ? null : new TextEncoder().encode("Ö!").buffer));
    await writeFile("books/a.epub", new Uint8Array([0, 255, 7]), { baseDir: "AppLocalData" });
    expect(calls[0]).toEqual({
      cmd: "plugin:fs|write_file",
      args: { path: "books/a.epub", data: [0, 255, 7], options: { baseDir: "AppLocalData" } },
    });
    const bytes = await readFile("books/a.epub");
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([0xc3, 0x96, 0x21]);
    await expect(readTextFile("fonts/a.css")).resolves.toBe("Ö!");
  });

  it("give a store's missing key as undefined and its present null as null", async () => {
    const values: Record<string, unknown> = { sidebarWidth: 300, cleared: null };
    const { calls } = fakeBridge((cmd, args) => {
      if (cmd === "plugin:store|load") return 3;
      const key = args.key as string;
      return key in values ? [values[key], true] : [null, false];
    });
    const store = await Store.load("settings.json", { autoSave: false });
    expect(calls[0].args).toEqual({ path: "settings.json", options: { autoSave: false } });
    await expect(store.get("sidebarWidth")).resolves.toBe(300);
    await expect(store.get("cleared")).resolves.toBeNull();
    await expect(store.get("fontSize")).resolves.toBeUndefined();
    expect(calls[1].args).toEqual({ rid: 3, key: "sidebarWidth" });
  });

  it("ask and confirm answer true only for the affirmative label", async () => {
    const answers = ["Yes", "Remove", "Cancel", "Delete"];
    const { calls } = fakeBridge(() => answers.shift());
    await expect(ask("Install the update now?", { title: "Update" })).resolves.toBe(true);
    await expect(confirm("Remove Gutenberg from the Store?", { kind: "warning", okLabel: "Remove" })).resolves.toBe(true);
    await expect(confirm("Remove it?", { okLabel: "Remove" })).resolves.toBe(false);
    await expect(confirm("Delete the voices?", { kind: "warning", okLabel: "Delete", cancelLabel: "Cancel" })).resolves.toBe(true);
    expect(calls.map((c) => c.args.buttons)).toEqual([
      "YesNo",
      { ok: "Remove", cancel: "Cancel" },
      { ok: "Remove", cancel: "Cancel" },
      { ok: "Delete", cancel: "Cancel" },
    ]);
    expect(calls[1].args).toMatchObject({ message: "Remove Gutenberg from the Store?", kind: "warning" });
  });

  it("hand progress from the download's channel to the caller", async () => {
    const seen: number[] = [];
    const bridge = fakeBridge((_cmd, args) => {
      const event = (args.onProgress as string).replace("__CHANNEL__", "__channel__");
      bridge.emit(event, { progress: 10, progressTotal: 10, total: 20 });
      bridge.emit(event, { progress: 10, progressTotal: 20, total: 20 });
      return null;
    });
    await download("https://example.com/b.epub", "/data/store-downloads/b.epub", (p) => seen.push(p.progressTotal));
    expect(seen).toEqual([10, 20]);
    expect(bridge.calls[0].args).toMatchObject({ url: "https://example.com/b.epub", filePath: "/data/store-downloads/b.epub" });
    expect(bridge.calls[0].args.onProgress).toMatch(/^__CHANNEL__:\d+$/);
  });

  it("are seen by the observer of calls", async () => {
    fakeBridge(() => ["/home/a/b.epub"]);
    const routed: string[] = [];
    observeCalls((call) => (cmd, args, options) => {
      routed.push(cmd);
      return call(cmd, args, options);
    });
    await expect(open({ multiple: true, filters: [{ name: "EPUB", extensions: ["epub"] }] })).resolves.toEqual(["/home/a/b.epub"]);
    await callPlugin("plugin:os|platform");
    expect(routed).toEqual(["plugin:dialog|open", "plugin:os|platform"]);
  });

  it("deliver file drops", async () => {
    const bridge = fakeBridge(() => null);
    const drops: string[][] = [];
    await onDragDropEvent((e) => drops.push(e.payload.paths));
    bridge.emit("drag-drop", { type: "drop", paths: ["/home/a/b.epub"], position: { x: 1, y: 2 } });
    expect(drops).toEqual([["/home/a/b.epub"]]);
  });
});
