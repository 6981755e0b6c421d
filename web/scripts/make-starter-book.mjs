#!/usr/bin/env node
// Builds the starter book, an EPUB 3 of "The Adventures of Sherlock Holmes",
// from the illustrated HTML edition and its images:
//
//   node scripts/make-starter-book.mjs <source-folder> [out.epub]
//
// One XHTML section per story, a title page, the printed contents, a closing
// section with the transcriber's note and the licence of the source, a
// navigation document and the cover. The illustrations are re-encoded smaller
// with libjpeg-turbo's djpeg/cjpeg when those are installed. The output is
// byte-for-byte reproducible, so it is committed rather than built each time.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { zipSync, strToU8 } from "fflate";

const IDENTIFIER = "https://www.gutenberg.org/ebooks/48320";
const TITLE = "The Adventures of Sherlock Holmes";
const AUTHOR = "Arthur Conan Doyle";
const AUTHOR_SORT = "Doyle, Arthur Conan";
const MODIFIED = "2015-02-20T00:00:00Z";
const JPEG_QUALITY = 72;
// Fixed time stamps keep the archive reproducible.
const ZIP_TIME = new Date("2015-02-20T00:00:00Z");

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const [sourceArg, outArg] = process.argv.slice(2);
if (!sourceArg) {
  console.error("usage: make-starter-book.mjs <source-folder> [out.epub]");
  process.exit(2);
}
const source = resolve(sourceArg);
const out = resolve(outArg ?? join(web, "public/books/the-adventures-of-sherlock-holmes.epub"));

const ENTITIES = { nbsp: "\u00a0", mdash: "\u2014", pound: "\u00a3", eacute: "\u00e9", egrave: "\u00e8", acirc: "\u00e2", aelig: "\u00e6" };
const SMALL_WORDS = new Set(["a", "an", "the", "of", "in", "with", "and"]);

const escapeXml = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

function titleCase(upper) {
  return upper
    .toLowerCase()
    .split(" ")
    .map((word, i) =>
      i > 0 && SMALL_WORDS.has(word) ? word : word.replace(/(^|-)(\p{L})/gu, (_, sep, ch) => sep + ch.toUpperCase()),
    )
    .join(" ");
}

/** Turns the source's XHTML 1.0 fragment into well-formed XHTML without a DTD. */
function cleanFragment(html) {
  return (
    balanceDivs(html)
      .replace(/&([a-zA-Z]+);/g, (whole, name) => {
        if (name === "amp" || name === "lt" || name === "gt" || name === "quot") return whole;
        if (!(name in ENTITIES)) throw new Error(`unknown entity ${whole}`);
        return ENTITIES[name];
      })
      // Page-number anchors become plain targets; their printed numbers are not text of the book.
      .replace(/<a class="pagenum" name="([^"]+)" title="[^"]*">\s*<\/a>/g, '<span id="$1"></span>')
      // Drop capitals are pictures of the first letter, which stays in the text.
      .replace(/<div class="fig100">\s*<img class="drop-cap2?"[^>]*\/>\s*<\/div>/g, "")
      .replace(/ class="first-para drop-cap2?"/g, ' class="first-para"')
      .replace(/ drop-cap2?"/g, '"')
      .replace(/<a name="([^"]+)" id="\1"><\/a>/g, '<a id="$1"></a>')
      .replace(/ name="([^"]+)" id="\1"/g, ' id="$1"')
      .replace(/ name="([^"]+)"/g, ' id="$1"')
      .replace(/<table summary="[^"]*">/g, "<table>")
  );
}

/**
 * The source wraps some stories in <div> blocks that open in one story and
 * close in the next; once cut into sections, drop the halves that lost their
 * partner (a bare opener) or close what is still open.
 */
function balanceDivs(fragment) {
  const open = [];
  const drop = new Set();
  for (const m of fragment.matchAll(/<div\b[^>]*>|<\/div>/g)) {
    if (m[0] !== "</div>") open.push(m);
    else if (open.length > 0) open.pop();
    else drop.add(m.index);
  }
  let closers = "";
  for (const m of open) {
    if (m[0] === "<div>") drop.add(m.index);
    else closers += "</div>";
  }
  let result = "";
  let from = 0;
  for (const m of fragment.matchAll(/<div\b[^>]*>|<\/div>/g)) {
    if (!drop.has(m.index)) continue;
    result += fragment.slice(from, m.index);
    from = m.index + m[0].length;
  }
  return result + fragment.slice(from) + closers;
}

function page(title, body, { bodyClass } = {}) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en" lang="en">
<head>
<meta charset="UTF-8" />
<title>${escapeXml(title)}</title>
<link rel="stylesheet" type="text/css" href="../style.css" />
</head>
<body${bodyClass ? ` class="${bodyClass}"` : ""}>
${body.trim()}
</body>
</html>
`;
}

const STYLE = `body { margin: 0 4%; }
h1, h2, h3 { text-align: center; }
h1 { margin: 2em auto; }
h2 { line-height: 1.6; margin: 1.5em 0 1em; }
h3 { margin: 2em 0 1em; }
p { margin: .5em 0; text-align: justify; text-indent: 1em; }
p.first-para, .noi, .title, .center { text-indent: 0; }
.center, .title { text-align: center; }
.right { text-align: right; }
.nomb { margin-bottom: 0; }
.nomt { margin-top: 0; }
.mt4 { margin-top: 4em; }
.p150 { font-size: 1.5em; }
.p200 { font-size: 2em; }
.smcap { font-variant: small-caps; }
.ornate { font-style: italic; }
.hide, .hidehtml { display: none; }
blockquote { margin: 1em 2em; }
hr { width: 33%; margin: 2em auto; }
hr.tb { width: 45%; }
hr.line { width: 5%; margin: 1em auto 0; }
hr.chap { display: none; }
table { margin: 1em auto; border-collapse: collapse; }
td { vertical-align: top; padding: .1em .3em; }
th { font-size: .8em; }
.tdr, .tdr2, .tdr3 { text-align: right; }
.tdc { text-align: center; }
.hang { text-indent: -1em; padding-left: 1em; }
.figcenter { margin: 2em auto; text-align: center; max-width: 100%; }
.figcenter img { max-width: 100%; height: auto; }
.caption, .caption2 { font-weight: bold; font-size: smaller; }
.caption { text-align: center; }
.caption2 { text-align: right; }
.line-height2 { line-height: 2; }
.tn { margin: 1em 0; padding: 1em; border: 1px solid currentColor; }
pre { white-space: pre-wrap; font-size: .75em; }
body.cover { margin: 0; text-align: center; }
body.cover img { max-width: 100%; max-height: 100vh; }
`;

function recompress(bytes) {
  try {
    const pixels = execFileSync("djpeg", [], { input: bytes, maxBuffer: 64 << 20 });
    const smaller = execFileSync("cjpeg", ["-quality", String(JPEG_QUALITY), "-optimize", "-progressive"], {
      input: pixels,
      maxBuffer: 64 << 20,
    });
    return smaller.length < bytes.length ? smaller : bytes;
  } catch (error) {
    if (error.code !== "ENOENT") throw error;
    return bytes;
  }
}

const html = readFileSync(join(source, "48320-h.htm"), "utf8");
const body = html.slice(html.indexOf("<body>") + "<body>".length, html.lastIndexOf("</body>"));
const pres = [...body.matchAll(/<pre>([\s\S]*?)<\/pre>/g)];
if (pres.length !== 2) throw new Error(`expected the licence header and footer, found ${pres.length} <pre> blocks`);
const header = pres[0][1].trim();
const footer = pres[1][1].trim();
const main = body.slice(pres[0].index + pres[0][0].length, pres[1].index);
const parts = main.split('<hr class="chap" />');

const isStory = (part) => /<span class="ornate">Adventure [IVX]+<\/span>/.test(part);
const stories = parts.filter(isStory);
if (stories.length !== 12) throw new Error(`expected 12 stories, found ${stories.length}`);
const contentsPart = parts.find((p) => p.includes('id="Contents"'));
const illustrationsPart = parts.find((p) => p.includes('id="Illustrations"'));
const noteParts = parts.filter((p) => p.includes('<div class="tn">'));
const titleParts = parts.slice(0, parts.indexOf(contentsPart));

const sections = [];
const storyTitles = [];

// Title page: the heading, frontispiece and printed title, without the cover picture.
const titleBody = titleParts
  .join("\n")
  .replace(/<div class="hide">[\s\S]*?<\/div>\s*/, "")
  .replace(/<div class="hidehand">\s*<div class="figcenter fig504">[\s\S]*?<\/div>\s*<\/div>\s*/, "");
sections.push({ id: "title", file: "text/title.xhtml", title: TITLE, html: cleanFragment(titleBody) });
sections.push({
  id: "contents",
  file: "text/contents.xhtml",
  title: "Contents",
  html: cleanFragment(contentsPart + "\n" + illustrationsPart),
});
stories.forEach((story, i) => {
  const heading = story.match(/<span class="ornate">Adventure ([IVX]+)<\/span><br \/>\s*([\s\S]*?)<\/h2>/);
  if (!heading) throw new Error(`story ${i + 1} has no heading`);
  const name = titleCase(heading[2].replace(/\s+/g, " ").trim().replace(/&mdash;/g, "\u2014"));
  storyTitles.push(`${heading[1]}. ${name}`);
  // The book's running title stands only above the first story.
  const cleaned = story.replace(/<h2>ADVENTURES OF SHERLOCK HOLMES<br \/>\s*<br \/>\s*/, "<h2>");
  const number = String(i + 1).padStart(2, "0");
  sections.push({ id: `story-${number}`, file: `text/story-${number}.xhtml`, title: name, html: cleanFragment(cleaned) });
});
sections.push({
  id: "about",
  file: "text/about.xhtml",
  title: "About this edition",
  html: cleanFragment(
    `<h2>About this edition</h2>\n<pre>${header}</pre>\n${noteParts.join("\n")}\n<pre>${footer}</pre>`,
  ),
});

// Links to anchors in other sections name the section's file.
const anchorFile = new Map();
for (const section of sections) {
  for (const m of section.html.matchAll(/ id="([^"]+)"/g)) anchorFile.set(m[1], section.file);
}
for (const section of sections) {
  section.html = section.html.replace(/href="#([^"]+)"/g, (whole, anchor) => {
    const file = anchorFile.get(anchor);
    if (!file) throw new Error(`link to a missing anchor #${anchor}`);
    return file === section.file ? whole : `href="${file.slice("text/".length)}#${anchor}"`;
  });
}

// Images: the cover and every picture a section shows.
const images = new Map();
const addImage = (name) => {
  if (!images.has(name)) images.set(name, recompress(readFileSync(join(source, "images", name))));
};
addImage("cover.jpg");
for (const section of sections) {
  section.html = section.html.replace(/src="images\/([^"]+)"/g, (_, name) => {
    addImage(name);
    return `src="../images/${name}"`;
  });
}

const files = {};
const add = (path, text) => (files[path] = [strToU8(text), { level: 9, mtime: ZIP_TIME }]);
files.mimetype = [strToU8("application/epub+zip"), { level: 0, mtime: ZIP_TIME }];
add(
  "META-INF/container.xml",
  `<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles>
    <rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>
  </rootfiles>
</container>
`,
);
add("OEBPS/style.css", STYLE);
add(
  "OEBPS/text/cover.xhtml",
  page(TITLE, `<div><img src="../images/cover.jpg" alt="${escapeXml(TITLE)}" /></div>`, { bodyClass: "cover" }),
);
for (const section of sections) add(`OEBPS/${section.file}`, page(section.title, section.html));
for (const [name, bytes] of images) files[`OEBPS/images/${name}`] = [bytes, { level: 0, mtime: ZIP_TIME }];

const navItems = [
  ["text/title.xhtml", "Title Page"],
  ["text/contents.xhtml", "Contents"],
  ...storyTitles.map((title, i) => [sections[i + 2].file, title]),
  ["text/about.xhtml", "About this edition"],
];
add(
  "OEBPS/nav.xhtml",
  `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en" lang="en">
<head>
<meta charset="UTF-8" />
<title>Contents</title>
</head>
<body>
<nav epub:type="toc" id="toc">
<h1>Contents</h1>
<ol>
${navItems.map(([href, title]) => `<li><a href="${href}">${escapeXml(title)}</a></li>`).join("\n")}
</ol>
</nav>
<nav epub:type="landmarks" hidden="">
<ol>
<li><a epub:type="cover" href="text/cover.xhtml">Cover</a></li>
<li><a epub:type="toc" href="text/contents.xhtml">Contents</a></li>
<li><a epub:type="bodymatter" href="${sections[2].file}">Begin Reading</a></li>
</ol>
</nav>
</body>
</html>
`,
);
add(
  "OEBPS/toc.ncx",
  `<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
<head><meta name="dtb:uid" content="${IDENTIFIER}"/></head>
<docTitle><text>${escapeXml(TITLE)}</text></docTitle>
<navMap>
${navItems
  .map(
    ([href, title], i) =>
      `<navPoint id="nav-${i + 1}" playOrder="${i + 1}"><navLabel><text>${escapeXml(title)}</text></navLabel><content src="${href}"/></navPoint>`,
  )
  .join("\n")}
</navMap>
</ncx>
`,
);

const manifest = [
  `<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>`,
  `<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>`,
  `<item id="style" href="style.css" media-type="text/css"/>`,
  `<item id="cover" href="text/cover.xhtml" media-type="application/xhtml+xml"/>`,
  ...sections.map((s) => `<item id="${s.id}" href="${s.file}" media-type="application/xhtml+xml"/>`),
  ...[...images.keys()].map(
    (name) =>
      `<item id="img-${name.replace(/\.jpg$/, "")}" href="images/${name}" media-type="image/jpeg"${name === "cover.jpg" ? ' properties="cover-image"' : ""}/>`,
  ),
];
add(
  "OEBPS/content.opf",
  `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="book-id" xml:lang="en">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="book-id">${IDENTIFIER}</dc:identifier>
<dc:title>${escapeXml(TITLE)}</dc:title>
<dc:creator id="author">${escapeXml(AUTHOR)}</dc:creator>
<meta refines="#author" property="file-as">${escapeXml(AUTHOR_SORT)}</meta>
<dc:language>en</dc:language>
<dc:publisher>Project Gutenberg</dc:publisher>
<dc:source>${IDENTIFIER}</dc:source>
<dc:rights>Public domain in the USA.</dc:rights>
<meta property="dcterms:modified">${MODIFIED}</meta>
<meta name="cover" content="img-cover"/>
</metadata>
<manifest>
${manifest.join("\n")}
</manifest>
<spine toc="ncx">
<itemref idref="cover" linear="yes"/>
${sections.map((s) => `<itemref idref="${s.id}"/>`).join("\n")}
</spine>
</package>
`,
);

const epub = zipSync(files);
writeFileSync(out, epub);
console.log(`${out}: ${epub.length} bytes, ${sections.length + 1} sections, ${images.size} images`);
