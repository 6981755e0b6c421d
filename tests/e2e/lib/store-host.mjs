// A store extension on 127.0.0.1 for the Store's scenarios: a manifest, book
// catalogues of generated EPUBs with SVG covers, download descriptions and the
// EPUB files, all answered from memory. Some books misbehave on purpose: see
// `books` below. Every request is recorded with its start and end times.
import { createServer } from "node:http";
import { strToU8 } from "../../../web/node_modules/fflate/esm/index.mjs";
import { epubArchive } from "./epub.mjs";

const escapeXml = (text) => text.replace(/[<>&"']/g, (c) => `&#${c.charCodeAt(0)};`);

/** A small, valid EPUB 3 with one chapter. */
function shelfEpub({ id, title, author }) {
  const opf = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="book-id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="book-id">urn:ovrel-e2e:${escapeXml(id)}</dc:identifier>
    <dc:title>${escapeXml(title)}</dc:title>
    <dc:creator>${escapeXml(author)}</dc:creator>
    <dc:language>en</dc:language>
    <meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="c1" href="chapter1.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine><itemref idref="c1"/></spine>
</package>`;
  const page = (body) => `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${escapeXml(title)}</title></head><body>${body}</body></html>`;
  const nav = page(`<nav epub:type="toc"><ol><li><a href="chapter1.xhtml">Chapter One</a></li></ol></nav>`);
  const chapter = page(`<h1>Chapter One</h1><p>${escapeXml(title)} begins on a quiet morning.</p>`.repeat(1) + "<p>Lorem ipsum dolor sit amet.</p>".repeat(400));
  return epubArchive(opf, { "OEBPS/nav.xhtml": strToU8(nav), "OEBPS/chapter1.xhtml": strToU8(chapter) });
}

const PALETTE = ["#4a6572", "#937e62", "#50766b", "#7a5c6e", "#5c6b8a", "#8a6a4a"];

function coverSvg(title, author, index) {
  const colour = PALETTE[index % PALETTE.length];
  const words = title.split(" ");
  const lines = [];
  for (const word of words) {
    if (lines.length && (lines.at(-1) + " " + word).length <= 12) lines[lines.length - 1] += " " + word;
    else lines.push(word);
  }
  const text = lines
    .slice(0, 4)
    .map((line, i) => `<text x="20" y="${92 + i * 30}" font-size="26" font-family="Georgia, serif" fill="#fffdf8">${escapeXml(line)}</text>`)
    .join("");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="200" height="300" viewBox="0 0 200 300">
<rect width="200" height="300" fill="${colour}"/><rect x="12" y="12" width="176" height="276" fill="none" stroke="#fffdf866" stroke-width="2"/>
${text}<text x="20" y="262" font-size="13" font-family="sans-serif" fill="#fffdf8cc">${escapeXml(author)}</text></svg>`;
}

const TITLES = [
  ["Emma", "Jane Austen"],
  ["Middlemarch", "George Eliot"],
  ["The Moonstone", "Wilkie Collins"],
  ["Bleak House", "Charles Dickens"],
  ["North and South", "Elizabeth Gaskell"],
  ["Persuasion", "Jane Austen"],
  ["Villette", "Charlotte Brontë"],
  ["The Warden", "Anthony Trollope"],
  ["Silas Marner", "George Eliot"],
  ["Cranford", "Elizabeth Gaskell"],
  ["Shirley", "Charlotte Brontë"],
  ["Little Dorrit", "Charles Dickens"],
  ["Armadale", "Wilkie Collins"],
  ["Mansfield Park", "Jane Austen"],
];

/**
 * The shelf's books. `kind` says how a book misbehaves: "error-page" (its EPUB
 * address answers an HTML error page with status 200), "dotdot" and
 * "traversal" (their download file names are ".." and "../x").
 */
export const books = [
  ...TITLES.map(([title, author], i) => ({ id: `b${i + 1}`, title, author, kind: "ok" })),
  { id: "broken", title: "The Missing Volume", author: "Nobody", kind: "error-page" },
  { id: "dotdot", title: "Up One Level", author: "A. Mischief", kind: "dotdot" },
  { id: "traversal", title: "Out of Bounds", author: "A. Mischief", kind: "traversal" },
];

export const MANIFEST_ID = "loopback-shelf";
export const MANIFEST_NAME = "Loopback Shelf";

/**
 * Answers the shelf's requests under `prefix` ("/shelf"); false for anything
 * else. `origin` is the address the app reaches this server by.
 * Options: `slowMs` (how long the slow catalogue's page takes), `fileDelayMs`
 * (how long each EPUB takes to stream, so overlapping downloads would show).
 */
export function shelfRoutes({ prefix, origin, manifest, catalogs, slowMs = 6000, fileDelayMs = 800, log }) {
  const epubs = new Map();
  const epubOf = (book) => {
    if (!epubs.has(book.id)) epubs.set(book.id, shelfEpub(book));
    return epubs.get(book.id);
  };
  const base = `${origin}${prefix}`;
  const preview = (book) => ({
    id: book.id,
    title: book.title,
    authors: [book.author],
    coverUrl: `${base}/covers/${book.id}.svg`,
    description: `${book.title}, by ${book.author}, in a tidy edition for testing the Store.`,
    published: "2026",
    language: "en",
    tags: ["Fiction", "Classics"],
    contentKey: `urn:ovrel-e2e:${book.id}`,
  });

  return (request, response, url) => {
    if (!url.pathname.startsWith(prefix + "/")) return false;
    const path = url.pathname.slice(prefix.length);
    const record = { path, start: Date.now(), end: null };
    log?.push(record);
    const send = (status, type, body) => {
      response.writeHead(status, { "Content-Type": type, "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store" });
      response.end(body, () => (record.end = Date.now()));
    };
    const json = (value) => send(200, "application/json", JSON.stringify(value));

    if (path === "/manifest.json") {
      json(manifest);
      return true;
    }
    let match;
    if ((match = /^\/catalog\/book\/([^/]+)\/([^/]*)\.json$/.exec(path))) {
      const [, catalogId, args] = match;
      const catalog = catalogs[decodeURIComponent(catalogId)];
      if (!catalog) {
        send(404, "text/html", "<html><body>Not found</body></html>");
        return true;
      }
      const params = new URLSearchParams(args);
      const skip = Number(params.get("skip") ?? 0);
      const limit = Number(params.get("limit") ?? 24);
      const search = (params.get("search") ?? "").toLowerCase();
      const list = catalog.books.filter((b) => !search || `${b.title} ${b.author}`.toLowerCase().includes(search));
      const page = list.slice(skip, skip + limit);
      const answer = () => json({ books: page.map(preview), hasMore: skip + limit < list.length, nextSkip: skip + limit });
      if (catalog.slow) setTimeout(answer, slowMs);
      else answer();
      return true;
    }
    if ((match = /^\/download\/book\/([^/]+)\.json$/.exec(path))) {
      const book = books.find((b) => b.id === decodeURIComponent(match[1]));
      if (!book) {
        send(404, "text/html", "<html><body>Not found</body></html>");
        return true;
      }
      const filename = book.kind === "dotdot" ? ".." : book.kind === "traversal" ? "../x" : `${book.title}.epub`;
      json({ downloads: [{ url: `${base}/files/${book.id}.epub`, format: "epub", filename }] });
      return true;
    }
    if ((match = /^\/files\/([^/]+)\.epub$/.exec(path))) {
      const book = books.find((b) => b.id === match[1]);
      if (!book) {
        send(404, "text/html", "<html><body>Not found</body></html>");
        return true;
      }
      if (book.kind === "error-page") {
        send(200, "text/html", "<!doctype html><html><body><h1>502 Bad Gateway</h1><p>The upstream server failed.</p></body></html>");
        return true;
      }
      // Streamed in two halves with a pause, so a download that overlapped another would show in the log.
      const bytes = epubOf(book);
      response.writeHead(200, { "Content-Type": "application/epub+zip", "Content-Length": bytes.length, "Access-Control-Allow-Origin": "*" });
      const half = Math.floor(bytes.length / 2);
      response.write(bytes.subarray(0, half));
      setTimeout(() => response.end(bytes.subarray(half), () => (record.end = Date.now())), fileDelayMs);
      return true;
    }
    if ((match = /^\/covers\/([^/]+)\.svg$/.exec(path))) {
      const index = books.findIndex((b) => b.id === match[1]);
      if (index < 0) {
        send(404, "text/html", "<html><body>Not found</body></html>");
        return true;
      }
      send(200, "image/svg+xml", coverSvg(books[index].title, books[index].author, index));
      return true;
    }
    send(404, "text/html", "<html><body>Not found</body></html>");
    return true;
  };
}

export function shelfManifest() {
  return {
    schemaVersion: 1,
    id: MANIFEST_ID,
    version: "1.0.0",
    name: MANIFEST_NAME,
    description: "Generated classics for the Store's end-to-end test.",
    resources: ["catalog", "download"],
    types: ["book"],
    catalogs: [
      {
        id: "classics",
        type: "book",
        name: "Victorian Classics",
        extra: [
          { name: "search" },
          { name: "skip" },
          { name: "limit" },
          { name: "sort", label: "Sort", options: [{ value: "newest", label: "Newest" }, "title"] },
        ],
      },
      { id: "slow", type: "book", name: "Slow Arrivals", extra: [{ name: "skip" }, { name: "limit" }] },
    ],
  };
}

/** The shelf on a server of its own (a free port on 127.0.0.1), under /shelf. */
export async function startStoreHost(options = {}) {
  const log = [];
  let handler;
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    if (!handler(request, response, url)) response.writeHead(404).end();
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  handler = shelfRoutes({
    prefix: "/shelf",
    origin,
    manifest: shelfManifest(),
    catalogs: {
      classics: { books },
      slow: { books: books.slice(0, 5), slow: true },
    },
    log,
    ...options,
  });
  return {
    origin,
    address: `${origin}/shelf`,
    log,
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
