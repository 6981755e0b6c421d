// An EPUB's descriptive metadata and its content key. The archive reader and
// the EPUB parser are loaded on first use, so the library's first screen does
// not wait for them.
import { cappedWriter, checkSectionElements, inflateLimitFor } from "./bookLimits";

/** Keys whose value is a plain text, tried in this order. */
export const TEXT_VALUE_KEYS = ["name", "value", "text", "label", "title"] as const;
/** Languages preferred in a language map, in this order. */
export const PREFERRED_LANGUAGE_KEYS = ["en", "en-US", "en-GB", "eng", "und"] as const;
/** Keys that describe a value rather than hold it: never used as text. */
export const STRUCTURAL_METADATA_KEYS = [
  "role", "code", "scheme", "sortAs", "fileAs", "file-as", "position", "href", "type",
] as const;

export interface BookMetadata {
  title?: string;
  author?: string;
  identifier?: string;
  language?: string;
  publisher?: string;
  published?: string;
  description?: string;
}

export interface ParsedEpub {
  metadata: BookMetadata;
  contentKey: string;
  cover: Blob | null;
  /** An object URL of `cover`; the caller releases it. */
  coverUrl: string | null;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object") return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function firstText(values: Iterable<unknown>): string | undefined {
  for (const value of values) {
    const text = normalizeMetadataText(value);
    if (text !== undefined) return text;
  }
  return undefined;
}

function joinDistinct(texts: (string | undefined)[]): string | undefined {
  const kept = [...new Set(texts.filter((t): t is string => t !== undefined))];
  return kept.length ? kept.join(", ") : undefined;
}

/** Any metadata value as one clean, non-empty line of text, or undefined. */
export function normalizeMetadataText(value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value === "number" || typeof value === "boolean") value = String(value);
  if (typeof value === "string") {
    const text = value.replace(/\s+/g, " ").trim();
    return text || undefined;
  }
  if (Array.isArray(value)) return joinDistinct(value.map(normalizeMetadataText));
  if (isPlainObject(value)) {
    const structural = new Set<string>(STRUCTURAL_METADATA_KEYS);
    return (
      firstText(TEXT_VALUE_KEYS.map((key) => value[key])) ??
      firstText(PREFERRED_LANGUAGE_KEYS.map((key) => value[key])) ??
      firstText(Object.keys(value).filter((key) => !structural.has(key)).map((key) => value[key]))
    );
  }
  return undefined;
}

function contributorName(value: unknown): string | undefined {
  if (!isPlainObject(value)) return normalizeMetadataText(value);
  return firstText([value.name, value.value, value.label, value.sortAs, value]);
}

/** The author line: each contributor's name once, in order. */
export function normalizeAuthor(value: unknown): string | undefined {
  if (Array.isArray(value)) return joinDistinct(value.map(contributorName));
  return contributorName(value);
}

/** SHA-256 of `bytes` as 64 lowercase hex digits. */
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

const KEY_SAMPLE_BYTES = 1000;

/**
 * The digest key of a book without an identifier: SHA-256 over its first and
 * last 1,000 bytes (overlapping in short files) and its length as a 32-bit
 * big-endian number, as 64 lowercase hex digits.
 */
export async function generateContentKey(bytes: Uint8Array): Promise<string> {
  const head = bytes.subarray(0, Math.min(KEY_SAMPLE_BYTES, bytes.length));
  const tail = bytes.subarray(Math.max(0, bytes.length - KEY_SAMPLE_BYTES));
  const message = new Uint8Array(head.length + tail.length + 4);
  message.set(head, 0);
  message.set(tail, head.length);
  new DataView(message.buffer).setUint32(head.length + tail.length, bytes.length >>> 0, false);
  return sha256Hex(message);
}

type ZipModule = typeof import("@zip.js/zip.js");

/**
 * Compressed bytes handed to the inflater at a time. Deflate expands at most
 * about 1,032 times, so one synchronous inflation step produces some 8 MiB at
 * most: short enough for the window to keep answering, and small enough to be
 * counted against an entry's limit before much more is made.
 */
const INFLATE_CHUNK_BYTES = 8 * 1024;
type EpubModule = typeof import("foliate-js/epub.js");

let zipModule: Promise<ZipModule> | null = null;
let epubModule: Promise<EpubModule> | null = null;

function loadZip(): Promise<ZipModule> {
  zipModule ??= import("@zip.js/zip.js").then((zip) => {
    zip.configure({ useWebWorkers: false, chunkSize: INFLATE_CHUNK_BYTES });
    return zip;
  });
  zipModule.catch(() => (zipModule = null));
  return zipModule;
}

function loadEpubParser(): Promise<EpubModule> {
  epubModule ??= import("foliate-js/epub.js");
  epubModule.catch(() => (epubModule = null));
  return epubModule;
}

/** Starts loading the parser's modules, so that a book being read from disk is parsed as soon as it arrives. */
export function preloadEpubParser(): void {
  Promise.all([loadZip(), loadEpubParser()]).catch(() => {});
}

/** A parsed EPUB as foliate-js gives it: what the metadata is read from, and what the reader shows. */
export interface EpubBook {
  metadata?: Record<string, unknown>;
  getCover(): Promise<Blob | null>;
  destroy?(): void;
}

/** A parsed EPUB and the archive it reads from; `close` frees both. */
export interface OpenedEpub {
  book: EpubBook;
  close(): Promise<void>;
}

/**
 * Opens the bytes as an EPUB; rejects when they are not a readable one. The
 * archive loader has the shape foliate-js's own has, so the reader can show
 * the book as it is. Every entry is read within the limits of `bookLimits`:
 * one past them fails with a `BookLimitError`.
 */
export async function openEpub(bytes: Uint8Array): Promise<OpenedEpub> {
  const [zip, { EPUB }] = await Promise.all([loadZip(), loadEpubParser()]);
  // A private copy: the caller may hand the same buffer on.
  const reader = new zip.ZipReader(new zip.Uint8ArrayReader(bytes.slice()));
  const entries = new Map((await reader.getEntries()).map((entry) => [entry.filename, entry]));
  const fileEntry = (name: string) => {
    const entry = entries.get(name);
    return entry && !entry.directory ? entry : null;
  };
  const inflate = (entry: NonNullable<ReturnType<typeof fileEntry>>, asText: boolean) =>
    entry.getData(cappedWriter(zip.Writer, entry.filename, inflateLimitFor(entry.filename, asText)));
  const decoder = new TextDecoder();
  const loader = {
    loadText: async (name: string) => {
      const entry = fileEntry(name);
      if (!entry) return null;
      const text = decoder.decode(await inflate(entry, true));
      checkSectionElements(name, text);
      return text;
    },
    loadBlob: async (name: string, type?: string) => {
      const entry = fileEntry(name);
      return entry ? new Blob([(await inflate(entry, false)) as Uint8Array<ArrayBuffer>], type ? { type } : {}) : null;
    },
    getSize: (name: string) => fileEntry(name)?.uncompressedSize ?? 0,
  };
  try {
    const book = (await new EPUB(loader as never).init()) as unknown as EpubBook;
    return {
      book,
      close: async () => {
        book.destroy?.();
        await reader.close();
      },
    };
  } catch (error) {
    await reader.close().catch(() => {});
    throw error;
  }
}

/** What a parsed EPUB says about itself: its metadata, its content key and its cover. */
export type EpubDescription = Omit<ParsedEpub, "coverUrl">;

/** The description of a book parsed from `bytes`. */
export async function describeEpub(book: EpubBook, bytes: Uint8Array): Promise<EpubDescription> {
  const raw = book.metadata ?? {};
  const metadata: BookMetadata = {
    title: normalizeMetadataText(raw.title),
    author: normalizeAuthor(raw.author),
    identifier: normalizeMetadataText(raw.identifier),
    language: normalizeMetadataText(raw.language),
    publisher: normalizeMetadataText(raw.publisher),
    published: normalizeMetadataText(raw.published),
    description: normalizeMetadataText(raw.description),
  };
  const contentKey = metadata.identifier ?? (await generateContentKey(bytes));
  let cover: Blob | null = null;
  try {
    cover = await book.getCover();
  } catch (error) {
    console.error("Failed to get cover:", error);
  }
  return { metadata, contentKey, cover };
}

/** The book's title, author and other metadata, its content key and its cover. */
export async function parseEpubMetadata(bytes: Uint8Array): Promise<ParsedEpub> {
  const { book, close } = await openEpub(bytes);
  try {
    const described = await describeEpub(book, bytes);
    return { ...described, coverUrl: described.cover ? URL.createObjectURL(described.cover) : null };
  } finally {
    await close().catch(() => {});
  }
}
