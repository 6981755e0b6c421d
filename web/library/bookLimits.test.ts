import { beforeAll, describe, expect, it, vi } from "vitest";
import { strToU8, unzipSync, zipSync } from "fflate";
import { makeEpub } from "../test/epub";
import { polyfillGroupBy } from "../test/folderBridge";
import { BookLimitError, MAX_SECTION_ELEMENTS, OTHER_INFLATE_LIMIT, SECTION_INFLATE_LIMIT, checkSectionElements, inflateLimitFor } from "./bookLimits";
import { openEpub } from "./metadata";

vi.setConfig({ testTimeout: 60_000 });
beforeAll(polyfillGroupBy);

const MIB = 1024 * 1024;

/** The test book with the given entries added or replaced (its one section is OEBPS/c1.xhtml). */
const bookWith = (files: Record<string, Uint8Array>): Uint8Array => zipSync({ ...unzipSync(makeEpub({ title: "Bounded" })), ...files });

/** A section of `size` bytes: a paragraph padded with spaces. */
const blankSection = (size: number) => {
  const head = strToU8(`<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c1</title></head><body><p>`);
  const tail = strToU8("</p></body></html>");
  const bytes = new Uint8Array(size).fill(0x20);
  bytes.set(head, 0);
  bytes.set(tail, size - tail.length);
  return bytes;
};

/** Rewrites an entry's declared inflated size in both its local and its central header. */
function declareSize(archive: Uint8Array, name: string, size: number): Uint8Array {
  const out = archive.slice();
  const view = new DataView(out.buffer);
  const nameBytes = strToU8(name);
  for (let at = 0; at + 46 < out.length; ++at) {
    const signature = view.getUint32(at, true);
    const local = signature === 0x04034b50;
    const central = signature === 0x02014b50;
    if (!local && !central) continue;
    const nameAt = at + (local ? 30 : 46);
    const nameLength = view.getUint16(at + (local ? 26 : 28), true);
    if (nameLength !== nameBytes.length || !nameBytes.every((b, i) => out[nameAt + i] === b)) continue;
    view.setUint32(at + (local ? 22 : 24), size, true);
  }
  return out;
}

describe("inflate limits", () => {
  // [entry, read as text, limit]
  const cases: [string, boolean, number][] = [
    ["OEBPS/c1.xhtml", true, SECTION_INFLATE_LIMIT],
    ["OEBPS/c1.html", false, SECTION_INFLATE_LIMIT],
    ["OEBPS/map.svg", false, SECTION_INFLATE_LIMIT],
    ["OEBPS/style.CSS", false, SECTION_INFLATE_LIMIT],
    ["OEBPS/content.opf", true, SECTION_INFLATE_LIMIT],
    ["OEBPS/toc.ncx", true, SECTION_INFLATE_LIMIT],
    ["OEBPS/cover.jpg", false, OTHER_INFLATE_LIMIT],
    ["OEBPS/font.woff2", false, OTHER_INFLATE_LIMIT],
    // Whatever its name, an entry read as a document is a section.
    ["OEBPS/chapter.jpg", true, SECTION_INFLATE_LIMIT],
  ];
  it.each(cases)("%s (text: %s) may inflate to %d bytes", (name, asText, limit) => {
    expect(inflateLimitFor(name, asText)).toBe(limit);
  });
  expect(SECTION_INFLATE_LIMIT).toBe(32 * MIB);
  expect(OTHER_INFLATE_LIMIT).toBe(256 * MIB);

  it("a section that inflates past 32 MiB fails with a limit error; one at the limit reads", async () => {
    const over = await openEpub(bookWith({ "OEBPS/c1.xhtml": blankSection(SECTION_INFLATE_LIMIT + 1) }));
    const loader = (over.book as unknown as { sections: { load(): Promise<string> }[] }).sections[0];
    await expect(loader.load()).rejects.toBeInstanceOf(BookLimitError);
    await over.close();

    const at = await openEpub(bookWith({ "OEBPS/c1.xhtml": blankSection(SECTION_INFLATE_LIMIT) }));
    const section = (at.book as unknown as { sections: { createDocument(): Promise<Document> }[] }).sections[0];
    expect((await section.createDocument()).querySelector("p")).not.toBeNull();
    await at.close();
  });

  it("counts the bytes inflated, not the sizes the headers declare", async () => {
    // Headers that declare nearly 4 GiB for a section that inflates to 33 MiB.
    const lying = declareSize(bookWith({ "OEBPS/c1.xhtml": blankSection(33 * MIB) }), "OEBPS/c1.xhtml", 0xfffffff0);
    const opened = await openEpub(lying);
    const section = (opened.book as unknown as { sections: { load(): Promise<string> }[] }).sections[0];
    await expect(section.load()).rejects.toBeInstanceOf(BookLimitError);
    await opened.close();
  });

  it("a package document past the limit fails the opening", async () => {
    const padding = "<!-- -->".repeat((SECTION_INFLATE_LIMIT + 8) / 8);
    const base = unzipSync(makeEpub());
    const opf = new TextDecoder().decode(base["OEBPS/content.opf"]).replace("<manifest>", `${padding}<manifest>`);
    await expect(openEpub(zipSync({ ...base, "OEBPS/content.opf": strToU8(opf) }))).rejects.toBeInstanceOf(BookLimitError);
  });
});

describe("section elements", () => {
  const elements = (count: number) => `<body>${"<div>".repeat(count)}${"</div>".repeat(count)}</body>`;

  // [what, entry, markup, refused]
  const cases: [string, string, string, boolean][] = [
    ["at the limit", "c1.xhtml", elements(MAX_SECTION_ELEMENTS - 1), false],
    ["one past it", "c1.xhtml", elements(MAX_SECTION_ELEMENTS), true],
    ["an HTML section", "c1.htm", elements(MAX_SECTION_ELEMENTS + 5), true],
    ["end tags, comments and text do not count", "c1.xhtml", `<p>${"</b><!-- --> 1 < 2 ".repeat(MAX_SECTION_ELEMENTS * 2)}</p>`, false],
    ["a style sheet is no markup", "style.css", "<a".repeat(MAX_SECTION_ELEMENTS + 1), false],
  ];
  it.each(cases)("%s", (_, name, markup, refused) => {
    const check = () => checkSectionElements(name, markup);
    if (refused) expect(check).toThrow(BookLimitError);
    else expect(check).not.toThrow();
  });

  it("a section of 100,000 nested elements is refused before it is parsed", async () => {
    const nested = strToU8(`<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c1</title></head>${elements(100_000)}</html>`);
    const parse = vi.spyOn(DOMParser.prototype, "parseFromString");
    const opened = await openEpub(bookWith({ "OEBPS/c1.xhtml": nested }));
    parse.mockClear();
    const section = (opened.book as unknown as { sections: { load(): Promise<string> }[] }).sections[0];
    await expect(section.load()).rejects.toBeInstanceOf(BookLimitError);
    expect(parse).not.toHaveBeenCalled();
    await opened.close();
    parse.mockRestore();
  });
});
