// Time per calendar day: the listening clock measures how long the system voice
// speaks (downloadable voices are measured from the audio queue instead), and
// the reading metrics turn reading and listening time into analytics events.
// Days are UTC dates ("2026-12-17"); stretches are split at UTC midnights.

/** Seconds per UTC date. */
export type DailySeconds = Record<string, number>;

export const DAY_MS = 86_400_000;
export const READING_IDLE_MS = 300_000;
/** A gap between two reading samples longer than this counts nothing. */
export const MAX_SAMPLE_GAP_MS = 30_000;
/** Seconds a day must gain before an unforced flush reports it. */
export const REPORT_THRESHOLD_SECONDS = 60;
/** How often the reading metrics are sampled. */
export const METRICS_SAMPLE_MS = 15_000;

const DATE_KEY = /^\d{4}-\d{2}-\d{2}$/;

function dateKey(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

/** Adds the wall-clock stretch [startMs, endMs) to the per-day totals, split at UTC midnights. */
export function addDailySeconds(totals: DailySeconds, startMs: number, endMs: number): void {
  let start = startMs;
  while (start < endMs) {
    const cut = Math.min(endMs, (Math.floor(start / DAY_MS) + 1) * DAY_MS);
    const key = dateKey(start);
    totals[key] = (totals[key] ?? 0) + (cut - start) / 1000;
    start = cut;
  }
}

/** What each day of `current` gained over `previous`; only finite, positive gains. */
export function listeningDelta(previous: DailySeconds, current: DailySeconds): DailySeconds {
  const delta: DailySeconds = {};
  for (const [date, seconds] of Object.entries(current)) {
    const gained = seconds - (previous[date] ?? 0);
    if (Number.isFinite(gained) && gained > 0) delta[date] = gained;
  }
  return delta;
}

export type StretchRecorder = (startMs: number, endMs: number) => void;

/**
 * Measures speaking time on the monotonic clock and places it on the calendar
 * from the wall clock at the last start, so that a wall-clock jump during
 * playback moves no time between days.
 */
export class ListeningClock {
  private startedAt: number | null = null;
  private startedWallAt = 0;
  private readonly totals: DailySeconds = {};

  constructor(private readonly record?: StretchRecorder) {}

  setPlaying(playing: boolean, now = performance.now(), wall = Date.now()): void {
    this.snapshot(now);
    this.startedAt = playing ? now : null;
    this.startedWallAt = wall;
  }

  /** Counts the time played up to `now`; answers a copy of the totals. */
  snapshot(now = performance.now()): DailySeconds {
    if (this.startedAt !== null) {
      const elapsed = Math.max(0, now - this.startedAt);
      const end = this.startedWallAt + elapsed;
      this.record?.(this.startedWallAt, end);
      addDailySeconds(this.totals, this.startedWallAt, end);
      this.startedWallAt = end;
      this.startedAt = now;
    }
    return { ...this.totals };
  }
}

export interface ReadingMetricsEvent {
  name: "reading_activity" | "listening_activity" | "reading_engaged";
  data: Record<string, number | string>;
}

const round3 = (value: number) => Math.round(value * 1000) / 1000;

/**
 * Reading time from the user's activity: it counts while reading (and not
 * listening) between samples at most 30 s apart, up to 5 minutes after the
 * last activity. Reading and listening totals are reported per day once a
 * minute has gathered, and each day once as engaged when they reach a minute together.
 */
export class ReadingMetrics {
  private lastSampleAt: number;
  private lastActivityAt: number;
  private reading = false;
  private listening = false;
  private readonly readingTotals: DailySeconds = {};
  private readonly listeningTotals: DailySeconds = {};
  private readonly sentReading: DailySeconds = {};
  private readonly sentListening: DailySeconds = {};
  private readonly engagedDays = new Set<string>();

  constructor(
    private readonly emit: (event: ReadingMetricsEvent) => void,
    private readonly recordReading?: StretchRecorder,
    now = Date.now(),
  ) {
    this.lastSampleAt = now;
    this.lastActivityAt = now;
  }

  setState(reading: boolean, listening: boolean, now = Date.now()): void {
    this.sample(now);
    if (reading && !this.reading) this.lastActivityAt = now;
    this.reading = reading;
    this.listening = listening;
  }

  interact(now = Date.now()): void {
    this.sample(now);
    this.lastActivityAt = now;
  }

  sample(now = Date.now()): void {
    const gap = now - this.lastSampleAt;
    if (this.reading && !this.listening && gap > 0 && gap <= MAX_SAMPLE_GAP_MS) {
      const end = Math.min(now, this.lastActivityAt + READING_IDLE_MS);
      if (end > this.lastSampleAt) {
        this.recordReading?.(this.lastSampleAt, end);
        addDailySeconds(this.readingTotals, this.lastSampleAt, end);
      }
    }
    this.lastSampleAt = now;
    this.flush(false);
  }

  /** Adds listening seconds per day (keys that are not dates and values that are not positive are skipped). */
  addListening(seconds: DailySeconds): void {
    for (const [date, value] of Object.entries(seconds)) {
      if (DATE_KEY.test(date) && Number.isFinite(value) && value > 0) {
        this.listeningTotals[date] = (this.listeningTotals[date] ?? 0) + value;
      }
    }
    this.flush(false);
  }

  /** Reports what each day gained since its last report; unforced, only gains of a minute or more. */
  flush(force = true): void {
    const dates = new Set([...Object.keys(this.readingTotals), ...Object.keys(this.listeningTotals)]);
    for (const date of dates) {
      for (const [name, totals, sent] of [
        ["reading_activity", this.readingTotals, this.sentReading],
        ["listening_activity", this.listeningTotals, this.sentListening],
      ] as const) {
        const total = totals[date] ?? 0;
        const delta = total - (sent[date] ?? 0);
        if (delta <= 0 || (!force && delta < REPORT_THRESHOLD_SECONDS)) continue;
        sent[date] = total;
        this.emit({ name, data: { measurementVersion: 2, activityDate: date, durationSeconds: round3(delta) } });
      }
      const together = (this.readingTotals[date] ?? 0) + (this.listeningTotals[date] ?? 0);
      if (together >= REPORT_THRESHOLD_SECONDS && !this.engagedDays.has(date)) {
        this.engagedDays.add(date);
        this.emit({
          name: "reading_engaged",
          data: { measurementVersion: 2, activityDate: date, totalSeconds: round3(together) },
        });
      }
    }
  }
}
