// A small EPUB archive for scenarios and benchmarks: the mimetype entry, the
// container pointing at OEBPS/content.opf, the given package document and
// any further files (paths under the archive root, bytes or [bytes, options]).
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
