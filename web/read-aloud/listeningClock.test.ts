import { describe, expect, it } from "vitest";
import { addDailySeconds, ListeningClock, listeningDelta, ReadingMetrics, type ReadingMetricsEvent } from "./listeningClock";

const at = (iso: string) => Date.parse(iso);

describe("daily seconds", () => {
  it("splits a stretch at UTC midnight", () => {
    const totals = {};
    addDailySeconds(totals, at("2026-12-16T23:59:30Z"), at("2026-12-17T00:00:30Z"));
    expect(totals).toEqual({ "2026-12-16": 30, "2026-12-17": 30 });
    addDailySeconds(totals, at("2026-12-17T10:00:00Z"), at("2026-12-17T10:00:00Z"));
    addDailySeconds(totals, at("2026-12-17T10:00:00Z"), at("2026-12-17T09:00:00Z"));
    expect(totals).toEqual({ "2026-12-16": 30, "2026-12-17": 30 });
    addDailySeconds(totals, at("2026-12-30T12:00:00Z"), at("2027-01-01T00:00:01Z"));
    expect(totals).toMatchObject({ "2026-12-30": 43_200, "2026-12-31": 86_400, "2027-01-01": 1 });
  });

  it("gives what each day gained", () => {
    expect(listeningDelta({ "2026-12-16": 10 }, { "2026-12-16": 25, "2026-12-17": 5 })).toEqual({ "2026-12-16": 15, "2026-12-17": 5 });
    expect(listeningDelta({ "2026-12-16": 30 }, { "2026-12-16": 25, "2026-12-17": Number.NaN })).toEqual({});
  });
});

describe("the listening clock", () => {
  it("measures on the monotonic clock and places the time from the wall clock, across midnight", () => {
    const stretches: [number, number][] = [];
    const clock = new ListeningClock((from, to) => stretches.push([from, to]));
    clock.setPlaying(true, 1_000, at("2026-12-16T23:59:30Z"));
    expect(clock.snapshot(21_000)).toEqual({ "2026-12-16": 20 });
    clock.setPlaying(false, 61_000, at("2027-05-01T00:00:00Z")); // the wall clock jumped: ignored
    expect(clock.snapshot(99_000)).toEqual({ "2026-12-16": 30, "2026-12-17": 30 });
    expect(stretches).toEqual([
      [at("2026-12-16T23:59:30Z"), at("2026-12-16T23:59:50Z")],
      [at("2026-12-16T23:59:50Z"), at("2026-12-17T00:00:30Z")],
    ]);
  });
});

describe("reading metrics", () => {
  function metrics(start: number) {
    const events: ReadingMetricsEvent[] = [];
    const reading: [number, number][] = [];
    const m = new ReadingMetrics((e) => events.push(e), (from, to) => reading.push([from, to]), start);
    return { m, events, reading };
  }
  const t0 = at("2026-12-17T08:00:00Z");

  it("stops counting five minutes after the last activity", () => {
    const { m, events } = metrics(t0);
    m.setState(true, false, t0);
    for (let t = t0 + 15_000; t <= t0 + 6 * 60_000; t += 15_000) m.sample(t);
    m.flush();
    expect(events.filter((e) => e.name === "reading_activity").reduce((sum, e) => sum + Number(e.data.durationSeconds), 0)).toBe(300);
  });

  it("counts nothing for a gap of more than 30 s, nor while listening", () => {
    const { m, reading } = metrics(t0);
    m.setState(true, false, t0);
    m.sample(t0 + 45_000);
    m.setState(true, true, t0 + 50_000);
    m.sample(t0 + 60_000);
    expect(reading).toEqual([[t0 + 45_000, t0 + 50_000]]);
  });

  it("reports a day once a minute has gathered, the rest when forced, and engagement once", () => {
    const { m, events } = metrics(t0);
    m.setState(true, false, t0);
    for (let t = t0 + 15_000; t <= t0 + 45_000; t += 15_000) m.sample(t);
    expect(events).toEqual([]);
    m.sample(t0 + 60_000);
    expect(events).toEqual([
      { name: "reading_activity", data: { measurementVersion: 2, activityDate: "2026-12-17", durationSeconds: 60 } },
      { name: "reading_engaged", data: { measurementVersion: 2, activityDate: "2026-12-17", totalSeconds: 60 } },
    ]);
    m.sample(t0 + 70_000);
    m.addListening({ "2026-12-17": 12.3456, "not a date": 50, "2026-12-18": -4 });
    expect(events).toHaveLength(2);
    m.flush();
    expect(events.slice(2)).toEqual([
      { name: "reading_activity", data: { measurementVersion: 2, activityDate: "2026-12-17", durationSeconds: 10 } },
      { name: "listening_activity", data: { measurementVersion: 2, activityDate: "2026-12-17", durationSeconds: 12.346 } },
    ]);
    m.flush();
    expect(events).toHaveLength(4);
  });
});
