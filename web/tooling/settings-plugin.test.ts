// @vitest-environment node
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { analyticsScriptTag, readInterfaceSettings } from "./settings-plugin";

const dirs: string[] = [];
afterEach(() => dirs.splice(0).forEach((d) => rmSync(d, { recursive: true, force: true })));

function settingsFile(settings: unknown) {
  const dir = mkdtempSync(join(tmpdir(), "ovrel-settings-"));
  dirs.push(dir);
  const file = join(dir, "settings.json");
  writeFileSync(file, JSON.stringify(settings));
  return file;
}

const base = {
  product: { name: "Ovrel", version: "0.1.58", extra: true },
  endpoints: {
    crashReportDsn: "http://key@127.0.0.1:9000/4",
    analyticsHost: "https://analytics.example/",
    connectivityProbe: "http://127.0.0.1:9001/generate_204",
    someOtherEndpoint: "https://elsewhere.example",
  },
  keys: { analyticsWebsiteId: "6b1f4b8e-2c43-4d5e-9a7f-1c2d3e4f5a6b", otherKey: "x" },
  page: { scriptNoncePlaceholder: "__TEST_NONCE__" },
};

describe("the interface's settings", () => {
  it("reads only what the interface needs", () => {
    const settings = readInterfaceSettings(settingsFile(base));
    expect(settings).toMatchObject({
      productName: "Ovrel",
      productVersion: "0.1.58",
      crashReportDsn: "http://key@127.0.0.1:9000/4",
      analyticsHost: "https://analytics.example",
      analyticsWebsiteId: "6b1f4b8e-2c43-4d5e-9a7f-1c2d3e4f5a6b",
      connectivityProbe: "http://127.0.0.1:9001/generate_204",
    });
    expect(typeof settings.buildCommit).toBe("string");
  });

  it("writes the analytics tag with the nonce placeholder", () => {
    const tag = analyticsScriptTag(readInterfaceSettings(settingsFile(base)));
    expect(tag).toBe(
      '<script async src="https://analytics.example/script.js" data-website-id="6b1f4b8e-2c43-4d5e-9a7f-1c2d3e4f5a6b"' +
        ` data-auto-track="false" data-tag="app" data-do-not-track="true" nonce="__TEST_NONCE__"></script>`,
    );
  });

  it("leaves the tag out when analytics has no host or website id", () => {
    const file = settingsFile({ ...base, keys: {} });
    expect(analyticsScriptTag(readInterfaceSettings(file))).toBe("");
  });

  it.each([
    ["a website id that is no UUID", { ...base, keys: { analyticsWebsiteId: '"><script>' } }, /must be a UUID/],
    ["an analytics host over plain http", { ...base, endpoints: { ...base.endpoints, analyticsHost: "http://a.example" } }, /https/],
    ["a setting of the wrong type", { ...base, endpoints: { ...base.endpoints, connectivityProbe: 5 } }, /must be a string/],
    ["no product version", { ...base, product: { name: "Ovrel" } }, /product.version/],
    ["a nonce placeholder that is not a token", { ...base, page: { scriptNoncePlaceholder: "nonce" } }, /scriptNoncePlaceholder/],
  ])("rejects %s", (_label, settings, message) => {
    expect(() => readInterfaceSettings(settingsFile(settings))).toThrow(message);
  });
});
