// A small EPUB archive for scenarios and benchmarks: the mimetype entry, the
// container pointing at OEBPS/content.opf, the given package document and
// any further files (paths under the archive root, bytes or [bytes, options]).
import { crc32, deflateSync } from "node:zlib";
import { zipSync, strToU8 } from "../../../web/node_modules/fflate/esm/index.mjs";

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

const xhtml = (title, body, head = "") =>
  `<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${title}</title>${head}</head><body>${body}</body></html>`;

/** An EPUB 3 file with a navigation document: `chapters` is a list of {title, body, head?, linear?} (`linear: false` marks a spine item non-linear). */
export function makeEpub({ title = "Test Book", author = "Test Author", chapters }) {
  const items = chapters.map((_, i) => `<item id="c${i + 1}" href="c${i + 1}.xhtml" media-type="application/xhtml+xml"/>`).join("");
  const spine = chapters.map((c, i) => `<itemref idref="c${i + 1}"${c.linear === false ? ' linear="no"' : ""}/>`).join("");
  const nav = chapters.map((c, i) => `<li><a href="c${i + 1}.xhtml">${c.title}</a></li>`).join("");
  const opf = `<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:uuid:${title.length}-test</dc:identifier><dc:title>${title}</dc:title><dc:creator>${author}</dc:creator><dc:language>en</dc:language><meta property="dcterms:modified">2024-01-01T00:00:00Z</meta></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>${items}</manifest><spine>${spine}</spine></package>`;
  const files = { "OEBPS/nav.xhtml": strToU8(xhtml("Contents", `<nav epub:type="toc"><ol>${nav}</ol></nav>`)) };
  chapters.forEach((c, i) => (files[`OEBPS/c${i + 1}.xhtml`] = strToU8(xhtml(c.title, c.body, c.head))));
  return Buffer.from(epubArchive(opf, files));
}

/** Paragraphs of plain prose, enough to fill several pages. */
export function prose(paragraphs, seed = "") {
  const sentence = "The reader turned the page and the story went on, quiet and steady, one line after another";
  return Array.from({ length: paragraphs }, (_, i) => `<p>${seed}${i + 1}. ${sentence}; ${sentence.toLowerCase()}.</p>`).join("");
}

/**
 * A ZIP archive written entry by entry, for books that no ordinary archiver
 * makes: `entries` is a list of {name, data} (stored as they are) or
 * {name, deflated, size, crc} (raw deflate data given whole, with the sizes
 * the headers are to declare).
 */
export function rawZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const entry of entries) {
    const name = Buffer.from(entry.name);
    const stored = !entry.deflated;
    const body = stored ? Buffer.from(entry.data) : entry.deflated;
    const size = stored ? body.length : entry.size;
    const crc = stored ? crc32(body) : entry.crc;
    const fields = (header) => {
      header.writeUInt16LE(stored ? 0 : 8, 8);
      header.writeUInt32LE(crc >>> 0, 14);
      header.writeUInt32LE(body.length, 18);
      header.writeUInt32LE(size >>> 0, 22);
      header.writeUInt16LE(name.length, 26);
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    fields(local);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(stored ? 0 : 8, 10);
    central.writeUInt32LE(crc >>> 0, 16);
    central.writeUInt32LE(body.length, 20);
    central.writeUInt32LE(size >>> 0, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, body);
    centrals.push(central, name);
    offset += 30 + name.length + body.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

/** A PNG of one colour ([r, g, b]), `width` × `height`. */
export function solidPng(width, height, [r, g, b]) {
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; ++x) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

/**
 * A fixed-layout (pre-paginated) EPUB read right to left: `pages` pages of
 * 600 × 800, each an image with one line of text ("Page N of the picture book.").
 */
export function fixedLayoutEpub({ title = "Picture Book", pages = 5 } = {}) {
  const colours = [[180, 60, 60], [60, 140, 70], [60, 90, 170], [170, 140, 40], [120, 60, 150], [40, 140, 140]];
  const numbers = Array.from({ length: pages }, (_, i) => i + 1);
  const items = numbers
    .map((n) => `<item id="p${n}" href="p${n}.xhtml" media-type="application/xhtml+xml"/><item id="i${n}" href="i${n}.png" media-type="image/png"/>`)
    .join("");
  const spine = numbers.map((n) => `<itemref idref="p${n}"/>`).join("");
  const opf = `<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id" prefix="rendition: http://www.idpf.org/vocab/rendition/#"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:uuid:fixed-layout-${title.length}</dc:identifier><dc:title>${title}</dc:title><dc:creator>A. Tester</dc:creator><dc:language>en</dc:language><meta property="dcterms:modified">2024-01-01T00:00:00Z</meta><meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">auto</meta></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>${items}</manifest><spine page-progression-direction="rtl">${spine}</spine></package>`;
  const nav = xhtml("Contents", `<nav epub:type="toc"><ol>${numbers.map((n) => `<li><a href="p${n}.xhtml">Page ${n}</a></li>`).join("")}</ol></nav>`);
  const files = { "OEBPS/nav.xhtml": strToU8(nav) };
  for (const n of numbers) {
    files[`OEBPS/i${n}.png`] = solidPng(120, 140, colours[(n - 1) % colours.length]);
    files[`OEBPS/p${n}.xhtml`] = strToU8(
      xhtml(
        `Page ${n}`,
        `<img src="i${n}.png" alt="" style="position:absolute;left:40px;top:40px;width:520px;height:620px"/><p style="position:absolute;left:40px;top:690px;margin:0;font-size:32px;color:#222">Page ${n} of the picture book.</p>`,
        `<meta name="viewport" content="width=600, height=800"/><style>html,body{margin:0;width:600px;height:800px;background:#fafaf5}</style>`,
      ),
    );
  }
  return Buffer.from(epubArchive(opf, files));
}
