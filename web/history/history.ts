// The reading and listening history as data: per user, book and local calendar
// day, the seconds spent reading and listening, as one device recorded them.
// Everything here is pure: the store (historyStore.ts) applies these functions
// to a copy of its file and saves the result.
//
// Days are local calendar dates ("2026-12-17"), unlike the UTC days of the
// analytics totals: the history screen shows the user's own days.

export const MAX_DAY_SECONDS = 90_000; // 25 hours: a day with a clock change still fits
export const MAX_RECEIVED_PIECES = 1000;
export const HISTORY_FILE_VERSION = 2;
/** Reading plus listening of a day that make it an active day. */
export const ACTIVE_DAY_SECONDS = 60;

export type TimeKind = "reading" | "listening";

export interface ReadingHistoryEntry {
  id: string;
  /** "" for time recorded while signed out. */
  userId: string;
  deviceId: string;
  contentKey: string;
  title: string;
  author: string;
  /** Local calendar date, YYYY-MM-DD. */
  date: string;
  readingSeconds: number;
  listeningSeconds: number;
}

/** The book being read or heard, and by whom ("" when signed out). */
export interface HistoryContext {
  userId: string;
  contentKey: string;
  title: string;
  author: string;
}

/** A span of listening that a phone's own player recorded under a history context. */
export interface ListeningPiece extends HistoryContext {
  id: string;
  startedAt: number;
  endedAt: number;
  /** Seconds actually heard within the span. */
  listeningSeconds: number;
}

export interface ReadingHistoryFile {
  version: 2;
  deviceId: string;
  entries: ReadingHistoryEntry[];
  /** Entry id → change counter: changed since last pushed to the cloud. */
  dirty: Record<string, number>;
  /** Ids of listening pieces already counted, oldest first. */
  received: string[];
  /** User id → the answer to the offer to add signed-out history to that account. */
  mergeChoices: Record<string, boolean>;
}

/** The older file: spans of time rather than days. */
interface HistorySegmentV1 {
  deviceId?: unknown;
  userId?: unknown;
  contentKey?: unknown;
  title?: unknown;
  author?: unknown;
  startedAt?: unknown;
  endedAt?: unknown;
  readingSeconds?: unknown;
  listeningSeconds?: unknown;
}

export interface DaySeconds {
  date: string;
  readingSeconds: number;
  listeningSeconds: number;
}

export interface BookSummary {
  contentKey: string;
  title: string;
  author: string;
  /** Newest first. */
  days: DaySeconds[];
  readingSeconds: number;
  listeningSeconds: number;
}

export interface HistorySummary {
  books: BookSummary[];
  days: DaySeconds[];
  seconds: number;
  activeDays: number;
}

const DATE_KEY = /^\d{4}-\d{2}-\d{2}$/;

const pad2 = (value: number) => String(value).padStart(2, "0");

export function toLocalDateKey(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** The same local time `days` calendar days later (a day across a clock change is not 24 hours). */
export function shiftDays(date: Date, days: number): Date {
  const shifted = new Date(date);
  shifted.setDate(shifted.getDate() + days);
  return shifted;
}

function nextLocalMidnight(ms: number): number {
  const date = new Date(ms);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1).getTime();
}

/** Local midnight of the Monday of the date's week. */
export function weekStart(date: Date): Date {
  const sinceMonday = (date.getDay() + 6) % 7;
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() - sinceMonday);
}

/** The date of a YYYY-MM-DD key at local noon (noon is never skipped by a clock change). */
export function fromDateKey(key: string): Date {
  const [year, month, day] = key.split("-").map(Number);
  return new Date(year, month - 1, day, 12);
}

/** The span [from, to) in ms cut at each local midnight, each piece dated by its start. */
export function splitByDay(from: number, to: number): { date: string; seconds: number }[] {
  const pieces: { date: string; seconds: number }[] = [];
  for (let start = from; start < to; ) {
    const cut = Math.min(to, nextLocalMidnight(start));
    pieces.push({ date: toLocalDateKey(new Date(start)), seconds: (cut - start) / 1000 });
    start = cut;
  }
  return pieces;
}

/** "0 min", "<1 min", "12 min", "2h", "1h 1m". */
export function durationLabel(seconds: number): string {
  if (!(seconds > 0)) return "0 min";
  if (seconds < 60) return "<1 min";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours}h` : `${hours}h ${rest}m`;
}

const isSeconds = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0;
const isFilled = (value: unknown): value is string => typeof value === "string" && value !== "";

export function isValidEntry(entry: unknown): entry is ReadingHistoryEntry {
  if (!entry || typeof entry !== "object") return false;
  const e = entry as Partial<ReadingHistoryEntry>;
  return (
    isFilled(e.id) &&
    isFilled(e.contentKey) &&
    isFilled(e.deviceId) &&
    typeof e.userId === "string" &&
    typeof e.date === "string" &&
    DATE_KEY.test(e.date) &&
    isSeconds(e.readingSeconds) &&
    isSeconds(e.listeningSeconds) &&
    e.readingSeconds + e.listeningSeconds <= MAX_DAY_SECONDS
  );
}

/** The valid entries of all lists, one per id: a later list's entry replaces an earlier one, in first-seen order. */
export function mergeEntries(...lists: readonly (readonly unknown[])[]): ReadingHistoryEntry[] {
  const byId = new Map<string, ReadingHistoryEntry>();
  for (const list of lists) {
    for (const entry of list) if (isValidEntry(entry)) byId.set(entry.id, entry);
  }
  return [...byId.values()];
}

/** What the entries with `from` ≤ date < `to` add up to, per book and per day. */
export function summarizeHistory(entries: readonly ReadingHistoryEntry[], from = "", to = "\uFFFF"): HistorySummary {
  const books = new Map<string, BookSummary & { byDate: Map<string, DaySeconds> }>();
  const days = new Map<string, DaySeconds>();
  for (const entry of entries) {
    if (entry.date < from || entry.date >= to) continue;
    let book = books.get(entry.contentKey);
    if (!book) {
      book = { contentKey: entry.contentKey, title: entry.title, author: entry.author, days: [], readingSeconds: 0, listeningSeconds: 0, byDate: new Map() };
      books.set(entry.contentKey, book);
    }
    for (const [map, key] of [
      [book.byDate, entry.date],
      [days, entry.date],
    ] as const) {
      let day = map.get(key);
      if (!day) map.set(key, (day = { date: key, readingSeconds: 0, listeningSeconds: 0 }));
      day.readingSeconds += entry.readingSeconds;
      day.listeningSeconds += entry.listeningSeconds;
    }
    book.readingSeconds += entry.readingSeconds;
    book.listeningSeconds += entry.listeningSeconds;
  }
  const total = (item: { readingSeconds: number; listeningSeconds: number }) => item.readingSeconds + item.listeningSeconds;
  const bookList = [...books.values()]
    .map(({ byDate, ...book }) => ({ ...book, days: [...byDate.values()].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0)) }))
    .sort((a, b) => total(b) - total(a) || a.title.localeCompare(b.title));
  const dayList = [...days.values()];
  return {
    books: bookList,
    days: dayList,
    seconds: dayList.reduce((sum, day) => sum + total(day), 0),
    activeDays: dayList.filter((day) => total(day) >= ACTIVE_DAY_SECONDS).length,
  };
}

export function newHistoryFile(deviceId: string = crypto.randomUUID()): ReadingHistoryFile {
  return { version: HISTORY_FILE_VERSION, deviceId, entries: [], dirty: {}, received: [], mergeChoices: {} };
}

function markDirty(file: ReadingHistoryFile, id: string): void {
  file.dirty[id] = (file.dirty[id] ?? 0) + 1;
}

/**
 * Adds `seconds` spread over [from, to] (ms) to the context's entries of each
 * local day the span touches. Nothing caps an entry: one above the day's limit
 * simply stops being valid.
 */
export function addTime(
  file: ReadingHistoryFile,
  context: HistoryContext,
  from: number,
  to: number,
  kind: TimeKind,
  seconds = (to - from) / 1000,
): void {
  if (!context.contentKey || !(to > from) || !(seconds > 0)) return;
  const scale = seconds / ((to - from) / 1000);
  for (const piece of splitByDay(from, to)) {
    let entry = file.entries.find(
      (e) => e.userId === context.userId && e.contentKey === context.contentKey && e.date === piece.date,
    );
    if (!entry) {
      entry = {
        id: crypto.randomUUID(),
        userId: context.userId,
        deviceId: file.deviceId,
        contentKey: context.contentKey,
        title: context.title,
        author: context.author,
        date: piece.date,
        readingSeconds: 0,
        listeningSeconds: 0,
      };
      file.entries.push(entry);
    }
    if (context.title) entry.title = context.title;
    if (context.author) entry.author = context.author;
    if (kind === "reading") entry.readingSeconds += piece.seconds * scale;
    else entry.listeningSeconds += piece.seconds * scale;
    markDirty(file, entry.id);
  }
}

/** Counts each listening piece once; remembers the last 1000 ids counted. */
export function receivePieces(file: ReadingHistoryFile, pieces: readonly ListeningPiece[]): void {
  const seen = new Set(file.received);
  for (const piece of pieces) {
    if (!piece.id || seen.has(piece.id)) continue;
    seen.add(piece.id);
    file.received.push(piece.id);
    const { userId, contentKey, title, author } = piece;
    addTime(file, { userId, contentKey, title, author }, piece.startedAt, piece.endedAt, "listening", piece.listeningSeconds);
  }
  if (file.received.length > MAX_RECEIVED_PIECES) file.received.splice(0, file.received.length - MAX_RECEIVED_PIECES);
}

/** Clears the entry's dirty mark only if nothing changed it since the push began with `count`. */
export function markSynced(file: ReadingHistoryFile, id: string, count: number): void {
  if (file.dirty[id] === count) delete file.dirty[id];
}

/** Gives the device's signed-out time to the user: folded into the user's entry of the same book and day, or re-owned. */
export function adoptSignedOutHistory(file: ReadingHistoryFile, userId: string): void {
  const adopted: ReadingHistoryEntry[] = [];
  for (const entry of file.entries) {
    if (entry.userId !== "") {
      adopted.push(entry);
      continue;
    }
    delete file.dirty[entry.id];
    const own = file.entries.find((e) => e.userId === userId && e.contentKey === entry.contentKey && e.date === entry.date);
    if (own) {
      own.readingSeconds += entry.readingSeconds;
      own.listeningSeconds += entry.listeningSeconds;
      markDirty(file, own.id);
    } else {
      adopted.push({ ...entry, userId });
      markDirty(file, entry.id);
    }
  }
  file.entries = adopted;
}

/** A history value this release cannot read; loading stops and the file is left as it is. */
export class UnreadableHistoryError extends Error {}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * The stored value as a version-2 file. A version-2 value comes back as it is;
 * an absent value or a version-1 file is converted (only this device's
 * segments are kept). Anything else, a newer release's file above all, is
 * refused rather than converted: converting it would write it back empty.
 */
export function migrateHistory(value: unknown): ReadingHistoryFile {
  if (value === undefined) return newHistoryFile();
  if (!isRecord(value)) throw new UnreadableHistoryError("Reading history file is not readable");
  if (value.version === HISTORY_FILE_VERSION) return value as unknown as ReadingHistoryFile;
  if (value.version !== undefined && value.version !== 1) {
    throw new UnreadableHistoryError(`Reading history was saved by a newer version of the app (format ${String(value.version)})`);
  }
  const file = newHistoryFile(isFilled(value.deviceId) ? value.deviceId : undefined);
  if (isRecord(value.mergeChoices)) {
    for (const [user, choice] of Object.entries(value.mergeChoices)) if (typeof choice === "boolean") file.mergeChoices[user] = choice;
  }
  const segments = Array.isArray(value.segments) ? (value.segments as HistorySegmentV1[]) : [];
  for (const segment of segments) {
    if (!isRecord(segment) || segment.deviceId !== file.deviceId) continue;
    const text = (field: unknown) => (typeof field === "string" ? field : "");
    const context = { userId: text(segment.userId), contentKey: text(segment.contentKey), title: text(segment.title), author: text(segment.author) };
    const from = Number(segment.startedAt);
    const to = Number(segment.endedAt);
    const reading = Number(segment.readingSeconds);
    if (reading > 0) addTime(file, context, from, to, "reading", reading);
    else addTime(file, context, from, to, "listening", Number(segment.listeningSeconds));
  }
  const valid = new Set(file.entries.filter(isValidEntry).map((entry) => entry.id));
  file.entries = file.entries.filter((entry) => valid.has(entry.id));
  for (const id of Object.keys(file.dirty)) if (!valid.has(id)) delete file.dirty[id];
  return file;
}
