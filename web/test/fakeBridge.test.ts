import { readFileSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { BaseDirectory, exists, readTextFile, writeTextFile } from "../platform/fs";
import { invoke } from "../shell/commands";
import { Store } from "../platform/store";
import { installFakeBridge } from "./fakeBridge";

describe("the fake bridge", () => {
  it("keeps files and stores in real application folders", async () => {
    const bridge = installFakeBridge();
    await writeTextFile("notes.txt", "Ö!", { baseDir: BaseDirectory.AppData });
    expect(readFileSync(join(bridge.folders.AppData, "notes.txt"), "utf8")).toBe("Ö!");
    await expect(readTextFile("notes.txt", { baseDir: BaseDirectory.AppData })).resolves.toBe("Ö!");
    const store = await Store.load("settings.json");
    await store.set("fontSize", 18);
    await store.save();
    expect(JSON.parse(readFileSync(join(bridge.folders.AppData, "settings.json"), "utf8"))).toEqual({ fontSize: 18 });
    await expect(store.get("missing")).resolves.toBeUndefined();
  });

  it.each([
    ["a plugin command the capability does not list", "plugin:shell|execute", "Command plugin:shell|execute not allowed by the application's capabilities"],
    ["an application command nobody answers", "delete_everything", "Command delete_everything not found"],
  ])("refuses %s as the shell does", async (_case, cmd, message) => {
    installFakeBridge();
    await expect(invoke(cmd)).rejects.toBe(message);
  });

  it("refuses paths outside the application folders, also through a link", async () => {
    const bridge = installFakeBridge();
    await expect(exists("/etc/passwd")).rejects.toBe("forbidden path: /etc/passwd");
    await expect(readTextFile("../../outside.txt", { baseDir: BaseDirectory.AppCache })).rejects.toMatch(/^forbidden path: /);
    symlinkSync("/etc", join(bridge.folders.AppCache, "etc"));
    await expect(readTextFile("etc/hostname", { baseDir: BaseDirectory.AppCache })).rejects.toBe("forbidden path: /etc/hostname");
  });

  it("answers the commands a test gives it", async () => {
    const bridge = installFakeBridge({ commands: { read_epub_file: (args) => (args.path === "a.epub" ? [80, 75] : null) } });
    await expect(invoke("read_epub_file", { path: "a.epub" })).resolves.toEqual([80, 75]);
    expect(bridge.calls).toEqual([{ cmd: "read_epub_file", args: { path: "a.epub" } }]);
  });
});
