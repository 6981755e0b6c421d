// Runs under two time zones (package.json's test script): local days must be
// local, never UTC, wherever the machine is.
import { describe, expect, it } from "vitest";
import {
  addTime,
  adoptSignedOutHistory,
  durationLabel,
  markSynced,
  mergeEntries,
  migrateHistory,
  newHistoryFile,
  receivePieces,
  splitByDay,
  summarizeHistory,
  toLocalDateKey,
  UnreadableHistoryError,
  weekStart,
  type HistoryContext,
  type ListeningPiece,
  type ReadingHistoryEntry,
} from "./history";

const at = (day: number, hour: number, minute = 0) => new Date(2024, 4, day, hour, minute).getTime();
const book: HistoryContext = { userId: "", contentKey: "book-1", title: "Emma", author: "Jane Austen" };
const seconds = (entries: ReadingHistoryEntry[]) =>
  Object.fromEntries(entries.map((e) => [e.date, { reading: e.readingSeconds, listening: e.listeningSeconds }]));

const entry = (fields: Partial<ReadingHistoryEntry>): ReadingHistoryEntry => ({
  id: "e1",
  userId: "",
  deviceId: "this-device",
  contentKey: "book-1",
  title: "Emma",
  author: "Jane Austen",
  date: "2024-05-06",
  readingSeconds: 0,
  listeningSeconds: 0,
  ...fields,
});

describe("local days", () => {
  it("cuts a span at local midnight and dates each piece by its start", () => {
    expect(splitByDay(at(6, 23, 50), at(7, 0, 20))).toEqual([
      { date: "2024-05-06", seconds: 600 },
      { date: "2024-05-07", seconds: 1200 },
    ]);
    expect(splitByDay(at(6, 10), at(6, 10))).toEqual([]);
    expect(toLocalDateKey(new Date(2024, 0, 5, 0, 0))).toBe("2024-01-05");
  });

  it("starts weeks on Monday at local midnight", () => {
    expect(weekStart(new Date(2024, 4, 12, 23, 59)).getTime()).toBe(new Date(2024, 4, 6).getTime()); // a Sunday
    expect(weekStart(new Date(2024, 4, 6, 0, 0)).getTime()).toBe(new Date(2024, 4, 6).getTime());
  });

  it.each([
    [0, "0 min"],
    [-5, "0 min"],
    [59, "<1 min"],
    [60, "1 min"],
    [3599, "59 min"],
    [3600, "1h"],
    [3660, "1h 1m"],
    [7200, "2h"],
  ])("labels %i s as %s", (value, label) => expect(durationLabel(value)).toBe(label));
});

describe("adding time", () => {
  it("adds reading across midnight to one entry per day, each marked changed", () => {
    const file = newHistoryFile("this-device");
    addTime(file, book, at(6, 23, 50), at(7, 0, 20), "reading");
    expect(seconds(file.entries)).toEqual({
      "2024-05-06": { reading: 600, listening: 0 },
      "2024-05-07": { reading: 1200, listening: 0 },
    });
    addTime(file, { ...book, title: "" }, at(7, 8), at(7, 8, 1), "listening");
    expect(file.entries).toHaveLength(2);
    expect(file.entries[1]).toMatchObject({ title: "Emma", listeningSeconds: 60, deviceId: "this-device" });
    expect(Object.values(file.dirty)).toEqual([1, 2]);
  });

  it("spreads a piece's heard seconds over its span in proportion", () => {
    const file = newHistoryFile("this-device");
    addTime(file, book, at(6, 23, 55), at(7, 0, 5), "listening", 300);
    expect(seconds(file.entries)).toEqual({
      "2024-05-06": { reading: 0, listening: 150 },
      "2024-05-07": { reading: 0, listening: 150 },
    });
  });

  it.each([
    ["no book", { ...book, contentKey: "" }, at(6, 10), at(6, 11), undefined],
    ["a reversed span", book, at(6, 11), at(6, 10), undefined],
    ["no seconds", book, at(6, 10), at(6, 11), 0],
  ])("adds nothing for %s", (_name, context, from, to, heard) => {
    const file = newHistoryFile();
    addTime(file, context, from, to, "listening", heard);
    expect(file.entries).toEqual([]);
  });

  it("keeps time of one day beyond 25 hours in the file but out of every list and summary", () => {
    const file = newHistoryFile("this-device");
    addTime(file, book, at(6, 1), at(6, 23), "reading");
    addTime(file, book, at(6, 1), at(6, 6), "listening");
    expect(file.entries[0].readingSeconds + file.entries[0].listeningSeconds).toBeGreaterThan(90_000);
    expect(mergeEntries(file.entries)).toEqual([]);
    expect(summarizeHistory(mergeEntries(file.entries)).seconds).toBe(0);
    expect(file.dirty[file.entries[0].id]).toBe(2);
  });
});

// Days of 23 and 25 hours: runs where the clocks change (package.json's test
// script runs this file under Europe/Berlin too). Instants are given in UTC.
const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
describe.runIf(zone === "Europe/Berlin")("local days across a clock change (Europe/Berlin)", () => {
  const utc = (iso: string) => Date.parse(`${iso}Z`);

  it.each([
    // 30 March 23:30 to 1 April 00:30 local: 31 March has 23 hours.
    ["spring forward", utc("2024-03-30T22:30"), utc("2024-03-31T22:30"), { "2024-03-30": 1800, "2024-03-31": 82_800, "2024-04-01": 1800 }],
    // 26 October 23:50 to 28 October 00:10 local: 27 October has 25 hours.
    ["fall back", utc("2024-10-26T21:50"), utc("2024-10-27T23:10"), { "2024-10-26": 600, "2024-10-27": 90_000, "2024-10-28": 600 }],
    // The hours around the change itself stay on their day.
    ["the spring change itself", utc("2024-03-31T00:30"), utc("2024-03-31T01:30"), { "2024-03-31": 3600 }],
    ["the autumn change itself", utc("2024-10-26T23:30"), utc("2024-10-27T02:30"), { "2024-10-27": 10_800 }],
  ])("cuts at the local midnights of a %s", (_name, from, to, days) => {
    expect(Object.fromEntries(splitByDay(from, to).map((p) => [p.date, p.seconds]))).toEqual(days);
  });

  it("puts reading and listening across the changed days' midnights on the right days", () => {
    const file = newHistoryFile("this-device");
    // 31 March 23:40 CEST to 1 April 00:20; 27 October 23:45 CET to 28 October 00:15.
    addTime(file, book, utc("2024-03-31T21:40"), utc("2024-03-31T22:20"), "reading");
    addTime(file, book, utc("2024-10-27T22:45"), utc("2024-10-27T23:15"), "listening");
    // 30 March 23:50 CET to 31 March 00:10, heard for half of it.
    addTime(file, book, utc("2024-03-30T22:50"), utc("2024-03-30T23:10"), "listening", 600);
    expect(seconds(file.entries)).toEqual({
      "2024-03-31": { reading: 1200, listening: 300 },
      "2024-04-01": { reading: 1200, listening: 0 },
      "2024-10-27": { reading: 0, listening: 900 },
      "2024-10-28": { reading: 0, listening: 900 },
      "2024-03-30": { reading: 0, listening: 300 },
    });
    expect(toLocalDateKey(new Date(utc("2024-10-26T22:00")))).toBe("2024-10-27");
    expect(toLocalDateKey(new Date(utc("2024-10-26T21:59")))).toBe("2024-10-26");
  });
});

describe("listening pieces", () => {
  const piece = (id: string, minute = 0): ListeningPiece => ({
    ...book,
    id,
    startedAt: at(6, 10, minute),
    endedAt: at(6, 10, minute + 10),
    listeningSeconds: 300,
  });

  it("counts a piece once, also when it comes twice in one list", () => {
    const file = newHistoryFile();
    receivePieces(file, [piece("p1"), piece("p1")]);
    receivePieces(file, [piece("p1"), { ...piece("p2"), id: "" }]);
    expect(file.entries[0].listeningSeconds).toBe(300);
    expect(file.received).toEqual(["p1"]);
  });

  it("forgets the oldest id after 1,000 newer ones", () => {
    const file = newHistoryFile();
    receivePieces(file, [piece("first")]);
    receivePieces(file, Array.from({ length: 1000 }, (_, k) => ({ ...piece(`p${k}`), listeningSeconds: 0 })));
    expect(file.received).toHaveLength(1000);
    expect(file.received).not.toContain("first");
    receivePieces(file, [piece("first")]);
    expect(file.entries[0].listeningSeconds).toBe(600);
  });
});

describe("merging, summaries, sync marks and adoption", () => {
  it("lets a later list's entry replace an earlier one and drops invalid ones", () => {
    const cloud = [entry({ id: "a", readingSeconds: 5 }), entry({ id: "b", date: "2024-5-6" }), entry({ id: "c" })];
    const local = [entry({ id: "c", readingSeconds: 9 }), entry({ id: "a", readingSeconds: 7 })];
    expect(mergeEntries(cloud, local).map((e) => [e.id, e.readingSeconds])).toEqual([
      ["a", 7],
      ["c", 9],
    ]);
  });

  it("summarises exactly one Monday-to-Sunday week", () => {
    const entries = [
      entry({ id: "sun-before", date: "2024-05-05", readingSeconds: 1000 }),
      entry({ id: "mon", date: "2024-05-06", readingSeconds: 30 }),
      entry({ id: "sun", date: "2024-05-12", readingSeconds: 100, listeningSeconds: 20 }),
      entry({ id: "other", contentKey: "book-2", title: "Persuasion", date: "2024-05-08", readingSeconds: 500 }),
      entry({ id: "mon-after", date: "2024-05-13", readingSeconds: 1000 }),
    ];
    const week = summarizeHistory(entries, "2024-05-06", "2024-05-13");
    expect(week.seconds).toBe(650);
    expect(week.activeDays).toBe(2);
    expect(week.books.map((b) => [b.title, b.readingSeconds, b.listeningSeconds])).toEqual([
      ["Persuasion", 500, 0],
      ["Emma", 130, 20],
    ]);
    expect(week.books[1].days.map((d) => d.date)).toEqual(["2024-05-12", "2024-05-06"]);
  });

  it("clears a dirty mark only when nothing changed the entry since the push began", () => {
    const file = newHistoryFile();
    file.dirty = { a: 2, b: 1 };
    markSynced(file, "a", 1);
    markSynced(file, "b", 1);
    expect(file.dirty).toEqual({ a: 2 });
  });

  it("folds signed-out time into the user's entry of the same day, and re-owns the rest", () => {
    const file = newHistoryFile("this-device");
    file.entries = [
      entry({ id: "mine", userId: "u1", readingSeconds: 100 }),
      entry({ id: "out-same", readingSeconds: 50, listeningSeconds: 5 }),
      entry({ id: "out-other", date: "2024-05-07", readingSeconds: 70 }),
      entry({ id: "theirs", userId: "u2", readingSeconds: 1 }),
    ];
    file.dirty = { "out-same": 3, "out-other": 2 };
    adoptSignedOutHistory(file, "u1");
    expect(file.entries.map((e) => [e.id, e.userId, e.readingSeconds, e.listeningSeconds])).toEqual([
      ["mine", "u1", 150, 5],
      ["out-other", "u1", 70, 0],
      ["theirs", "u2", 1, 0],
    ]);
    expect(file.dirty).toEqual({ mine: 1, "out-other": 1 });
  });
});

describe("migration", () => {
  const segment = (fields: Record<string, unknown>) => ({
    deviceId: "this-device",
    userId: "u1",
    contentKey: "book-1",
    title: "Emma",
    author: "Jane Austen",
    startedAt: at(6, 23, 50),
    endedAt: at(7, 0, 20),
    readingSeconds: 0,
    listeningSeconds: 0,
    ...fields,
  });

  it("keeps only this device's time, counting a segment with both kinds as reading", () => {
    const file = migrateHistory({
      deviceId: "this-device",
      mergeChoices: { u1: true },
      segments: [
        segment({ readingSeconds: 900, listeningSeconds: 400 }),
        segment({ deviceId: "phone", readingSeconds: 1800 }),
        segment({ startedAt: at(8, 9), endedAt: at(8, 9, 10), listeningSeconds: 120 }),
        segment({ contentKey: "book-2", startedAt: at(8, 9), endedAt: at(8, 10), readingSeconds: 200_000 }),
      ],
    });
    expect(file).toMatchObject({ version: 2, deviceId: "this-device", received: [], mergeChoices: { u1: true } });
    expect(seconds(file.entries)).toEqual({
      "2024-05-06": { reading: 300, listening: 0 },
      "2024-05-07": { reading: 600, listening: 0 },
      "2024-05-08": { reading: 0, listening: 120 },
    });
    expect(Object.keys(file.dirty).sort()).toEqual(file.entries.map((e) => e.id).sort());
  });

  it("gives a new file for an absent value and leaves a version-2 file as it is", () => {
    const created = migrateHistory(undefined);
    expect(created).toMatchObject({ version: 2, entries: [], dirty: {}, received: [], mergeChoices: {} });
    expect(created.deviceId).toMatch(/^[0-9a-f-]{36}$/);
    expect(migrateHistory(created)).toBe(created);
    expect(migrateHistory({ version: 1, segments: "junk" }).entries).toEqual([]);
  });

  it.each([[{ version: 3, deviceId: "d", entries: [] }], [{ version: "2" }], [null], ["text"], [[1, 2]]])(
    "refuses %j rather than converting it",
    (value) => expect(() => migrateHistory(value)).toThrow(UnreadableHistoryError),
  );
});
