// Books that attack the reader rather than tell a story: a section nested
// 100,000 elements deep, and a half-megabyte book whose first section
// inflates to 512 MiB.
import { createDeflateRaw, crc32 } from "node:zlib";
import { strToU8 } from "../../../web/node_modules/fflate/esm/index.mjs";
import { rawZip } from "./epub.mjs";

const container = `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`;

const opf = (title) =>
  `<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:uuid:${title.replace(/\W/g, "-")}</dc:identifier><dc:title>${title}</dc:title><dc:language>en</dc:language><meta property="dcterms:modified">2024-01-01T00:00:00Z</meta></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/><item id="c2" href="c2.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>`;

const page = (body) => `<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Page</title></head><body>${body}</body></html>`;
const nav = page(`<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li><li><a href="c2.xhtml">Two</a></li></ol></nav>`);

const stored = (title, sections) =>
  [
    { name: "mimetype", data: strToU8("application/epub+zip") },
    { name: "META-INF/container.xml", data: strToU8(container) },
    { name: "OEBPS/content.opf", data: strToU8(opf(title)) },
    { name: "OEBPS/nav.xhtml", data: strToU8(nav) },
    ...sections,
  ];

/** A book whose first section is `depth` nested elements deep (1.1 MB at 100,000). */
export function deeplyNestedBook(depth = 100_000) {
  const section = page(`${"<div>".repeat(depth)}<p>The bottom of the well.</p>${"</div>".repeat(depth)}`);
  return rawZip(stored("Deeply Nested", [
    { name: "OEBPS/c1.xhtml", data: strToU8(section) },
    { name: "OEBPS/c2.xhtml", data: strToU8(page("<p>Solid ground.</p>")) },
  ]));
}

/** A book whose first section inflates to `mebibytes` MiB of blank space (about 0.5 MB of archive at 512). */
export async function inflatingBook(mebibytes = 512) {
  const head = Buffer.from(page("<p>").replace(/<\/p><\/body><\/html>$/, ""));
  const tail = Buffer.from("</p></body></html>");
  const fill = Buffer.alloc(1 << 20, 0x20);
  const deflate = createDeflateRaw({ level: 9 });
  const chunks = [];
  deflate.on("data", (chunk) => chunks.push(chunk));
  const done = new Promise((resolve, reject) => deflate.on("end", resolve).on("error", reject));
  let crc = 0;
  let size = 0;
  const write = (buffer) =>
    new Promise((resolve) => {
      crc = crc32(buffer, crc);
      size += buffer.length;
      if (deflate.write(buffer)) resolve();
      else deflate.once("drain", resolve);
    });
  await write(head);
  for (let i = 0; i < mebibytes; ++i) await write(fill);
  await write(tail);
  deflate.end();
  await done;
  return rawZip(stored("Inflating", [
    { name: "OEBPS/c1.xhtml", deflated: Buffer.concat(chunks), size, crc },
    { name: "OEBPS/c2.xhtml", data: strToU8(page("<p>Solid ground.</p>")) },
  ]));
}
