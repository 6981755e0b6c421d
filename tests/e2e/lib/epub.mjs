// Small EPUB files made by a test: a stored (uncompressed) zip with the
// mimetype first, a package document, a navigation document and the given
// chapters (XHTML bodies).
import { zipSync, strToU8 } from "../../../web/node_modules/fflate/esm/index.mjs";
import { crc32 } from "node:zlib";

function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const centralSize = centrals.reduce((sum, part) => sum + part.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

const xhtml = (title, body, head = "") =>
  `<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${title}</title>${head}</head><body>${body}</body></html>`;

/** An EPUB 3 file: `chapters` is a list of {title, body, head?}. */
export function makeEpub({ title = "Test Book", author = "Test Author", chapters }) {
  const items = chapters.map((_, i) => `<item id="c${i + 1}" href="c${i + 1}.xhtml" media-type="application/xhtml+xml"/>`).join("");
  const spine = chapters.map((_, i) => `<itemref idref="c${i + 1}"/>`).join("");
  const nav = chapters.map((c, i) => `<li><a href="c${i + 1}.xhtml">${c.title}</a></li>`).join("");
  const files = [
    { name: "mimetype", data: Buffer.from("application/epub+zip") },
    {
      name: "META-INF/container.xml",
      data: Buffer.from(
        '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
      ),
    },
    {
      name: "OEBPS/content.opf",
      data: Buffer.from(
        `<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:uuid:${title.length}-test</dc:identifier><dc:title>${title}</dc:title><dc:creator>${author}</dc:creator><dc:language>en</dc:language><meta property="dcterms:modified">2024-01-01T00:00:00Z</meta></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>${items}</manifest><spine>${spine}</spine></package>`,
      ),
    },
    { name: "OEBPS/nav.xhtml", data: Buffer.from(xhtml("Contents", `<nav epub:type="toc"><ol>${nav}</ol></nav>`)) },
    ...chapters.map((c, i) => ({ name: `OEBPS/c${i + 1}.xhtml`, data: Buffer.from(xhtml(c.title, c.body, c.head)) })),
  ];
  return zip(files);
}

/** Paragraphs of plain prose, enough to fill several pages. */
export function prose(paragraphs, seed = "") {
  const sentence = "The reader turned the page and the story went on, quiet and steady, one line after another";
  return Array.from({ length: paragraphs }, (_, i) => `<p>${seed}${i + 1}. ${sentence}; ${sentence.toLowerCase()}.</p>`).join("");
}

// A small EPUB archive for scenarios and benchmarks: the mimetype entry, the
// container pointing at OEBPS/content.opf, the given package document and
// any further files (paths under the archive root, bytes or [bytes, options]).
export function epubArchive(opf, files = {}) {
  return zipSync({
    mimetype: [strToU8("application/epub+zip"), { level: 0 }],
    "META-INF/container.xml": strToU8(
      `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
    ),
    "OEBPS/content.opf": strToU8(opf),
    ...files,
  });
}
