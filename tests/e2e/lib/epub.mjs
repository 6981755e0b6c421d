// EPUB files made on the spot for scenarios and benchmarks: one chapter and,
// when given, a cover picture.
import { zipSync, strToU8 } from "../../../web/node_modules/fflate/esm/index.mjs";

const escape = (text) => String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;");

/** The bytes of an EPUB 3 with this identifier, title and author; `cover` is {bytes, type} (image/png, image/jpeg). */
export function makeEpub({ id, title, author, cover, chapter = `<p>${escape(title)}</p>` }) {
  const extension = cover?.type === "image/png" ? "png" : "jpg";
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">${escape(id)}</dc:identifier>
<dc:title>${escape(title)}</dc:title><dc:creator>${escape(author)}</dc:creator><dc:language>en</dc:language></metadata>
<manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
${cover ? `<item id="cover" href="cover.${extension}" media-type="${cover.type}" properties="cover-image"/>` : ""}</manifest>
<spine><itemref idref="c1"/></spine></package>`;
  const files = {
    mimetype: [strToU8("application/epub+zip"), { level: 0 }],
    "META-INF/container.xml": strToU8(
      `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
    ),
    "OEBPS/content.opf": strToU8(opf),
    "OEBPS/c1.xhtml": strToU8(`<html xmlns="http://www.w3.org/1999/xhtml"><head><title>1</title></head><body>${chapter}</body></html>`),
  };
  if (cover) files[`OEBPS/cover.${extension}`] = [cover.bytes, { level: 0 }];
  return zipSync(files);
}
