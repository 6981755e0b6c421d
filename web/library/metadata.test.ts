import { createHash } from "node:crypto";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { makeEpub } from "../test/epub";
import { polyfillGroupBy } from "../test/folderBridge";
import { generateContentKey, normalizeAuthor, normalizeMetadataText, parseEpubMetadata } from "./metadata";

// Parsing and rendering can be slow on a busy machine; waits are for conditions, not durations.
vi.setConfig({ testTimeout: 30_000 });

beforeAll(polyfillGroupBy);

export function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Promise((done, fail) => {
    const reader = new FileReader();
    reader.onload = () => done(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => fail(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

describe("metadata text", () => {
  // To add a case: [what it shows, the raw value, the expected text or undefined].
  const cases: [string, unknown, string | undefined][] = [
    ["absent", undefined, undefined],
    ["null", null, undefined],
    ["white space only", " \n\t ", undefined],
    ["inner runs collapse", "  The\n  Hound   of\tthe Baskervilles ", "The Hound of the Baskervilles"],
    ["a number", 1892, "1892"],
    ["a boolean", false, "false"],
    ["an array keeps each text once", ["A", " B ", "", "A", null], "A, B"],
    ["an empty array", ["", "  "], undefined],
    ["an object's name first", { name: "Named", value: "Valued" }, "Named"],
    ["then value, text, label, title", { title: "T", label: "L" }, "L"],
    ["a language map prefers en", { fr: "Le Chien", en: "The Dog" }, "The Dog"],
    ["then en-GB over und", { und: "Und", "en-GB": "Colour" }, "Colour"],
    ["else the first non-structural entry", { role: "aut", fileAs: "Doe, J", de: "Der Hund" }, "Der Hund"],
    ["only structural keys", { role: "aut", scheme: "marc" }, undefined],
    ["nested values", { name: { en: ["  A ", "B"] } }, "A, B"],
    ["a function is no text", () => "x", undefined],
    ["a date object is no text", new Date(0), undefined],
  ];
  it.each(cases)("%s", (_what, value, expected) => {
    expect(normalizeMetadataText(value)).toBe(expected);
  });

  it.each([
    ["contributors in order, each once", [{ name: "A" }, { name: "B" }, { name: "A" }], "A, B"],
    ["a name given as a language map", { name: { ja: "夏目漱石", en: "Natsume Soseki" } }, "Natsume Soseki"],
    ["sortAs when there is no name", { sortAs: "Doe, Jane", role: ["aut"] }, "Doe, Jane"],
    ["a plain string", "  Jane   Doe ", "Jane Doe"],
    ["nobody", [{ role: "aut" }, ""], undefined],
  ] as [string, unknown, string | undefined][])("author: %s", (_what, value, expected) => {
    expect(normalizeAuthor(value)).toBe(expected);
  });
});

describe("content keys", () => {
  const independent = (bytes: Uint8Array, head: number, tail: number) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(bytes.length);
    const message = Buffer.concat([bytes.subarray(0, head), bytes.subarray(bytes.length - tail), length]);
    return { digest: createHash("sha256").update(message).digest("hex"), size: message.length };
  };
  const filled = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 131 + 7) % 256);

  it("matches the published vector for abc", async () => {
    await expect(generateContentKey(new TextEncoder().encode("abc"))).resolves.toBe(
      "f669c9bba69ba781687248b74c49e136a00deb848c6a602bf96f32f9688d2a3b",
    );
  });

  it.each([
    [1500, 1000, 1000, 2004],
    [600, 600, 600, 1204],
    [5000, 1000, 1000, 2004],
    [0, 0, 0, 4],
  ])("a file of %i bytes hashes its head, tail and length (%i + %i + 4 = %i bytes)", async (n, head, tail, size) => {
    const bytes = filled(n);
    const expected = independent(bytes, head, tail);
    expect(expected.size).toBe(size);
    await expect(generateContentKey(bytes)).resolves.toBe(expected.digest);
  });

  it("is the same for byte-identical files and differs when one byte changes", async () => {
    const a = filled(3000);
    const b = filled(3000);
    b[2999] ^= 1;
    expect(await generateContentKey(a)).toBe(await generateContentKey(filled(3000)));
    expect(await generateContentKey(a)).not.toBe(await generateContentKey(b));
  });
});

describe("parseEpubMetadata", () => {
  it("reads title, authors, identifier and cover", async () => {
    const cover = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]);
    const parsed = await parseEpubMetadata(
      makeEpub({ identifier: "  urn:isbn:123 ", title: " Moby\n Dick ", creators: ["Herman Melville", "Herman Melville"], cover }),
    );
    expect(parsed.metadata).toMatchObject({ title: "Moby Dick", author: "Herman Melville", identifier: "urn:isbn:123", language: "en" });
    expect(parsed.contentKey).toBe("urn:isbn:123");
    expect(parsed.cover?.type).toBe("image/jpeg");
    expect(await blobBytes(parsed.cover!)).toEqual(cover);
    expect(parsed.coverUrl).toMatch(/^blob:/);
  });

  it("keys a book without an identifier by its bytes", async () => {
    const bytes = makeEpub({ title: "Anonymous" });
    const parsed = await parseEpubMetadata(bytes);
    expect(parsed.contentKey).toBe(await generateContentKey(bytes));
    expect(parsed.cover).toBeNull();
    expect(parsed.coverUrl).toBeNull();
  });

  it("rejects bytes that are not an EPUB", async () => {
    await expect(parseEpubMetadata(new TextEncoder().encode("<html>Not found</html>"))).rejects.toBeDefined();
  });
});
