// Small EPUB files made on the spot for tests and benchmarks.
import { zipSync, strToU8 } from "fflate";

export interface EpubFixture {
  /** The package's unique identifier; none when undefined. */
  identifier?: string;
  title?: string;
  /** Raw <dc:title>/<dc:creator>/... elements, in place of the title and creators. */
  metadataXml?: string;
  creators?: string[];
  /** JPEG (or any) bytes stored as the cover image. */
  cover?: Uint8Array;
  /** Text of the one chapter. */
  body?: string;
}

const escape = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;");

export function makeEpub({ identifier, title = "A Test Book", metadataXml, creators = [], cover, body = "Hello." }: EpubFixture = {}): Uint8Array<ArrayBuffer> {
  const id = identifier === undefined ? "" : `<dc:identifier id="book-id">${escape(identifier)}</dc:identifier>`;
  const meta =
    metadataXml ?? `<dc:title>${escape(title)}</dc:title>${creators.map((c) => `<dc:creator>${escape(c)}</dc:creator>`).join("")}`;
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="book-id" xml:lang="en">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">${id}${meta}<dc:language>en</dc:language></metadata>
<manifest>
<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
${cover ? '<item id="cover" href="cover.jpg" media-type="image/jpeg" properties="cover-image"/>' : ""}
</manifest>
<spine><itemref idref="c1"/></spine>
</package>`;
  const files: Record<string, Uint8Array | [Uint8Array, { level: 0 }]> = {
    mimetype: [strToU8("application/epub+zip"), { level: 0 }],
    "META-INF/container.xml": strToU8(`<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>`),
    "OEBPS/content.opf": strToU8(opf),
    "OEBPS/c1.xhtml": strToU8(
      `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c1</title></head><body><p>${escape(body)}</p></body></html>`,
    ),
  };
  if (cover) files["OEBPS/cover.jpg"] = cover;
  return zipSync(files) as Uint8Array<ArrayBuffer>;
}
