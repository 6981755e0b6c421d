// The activity chart's calendar and levels, and the older per-day activity
// counts that the web view's local storage may still hold (read, never written).
import { useEffect, useState } from "react";
import { shiftDays } from "./history";

export const READING_ACTIVITY_STORAGE_KEY = "ovrel-reading-activity-v1";
export const READING_ACTIVITY_EVENT = "ovrel-reading-activity-change";
export const WEEKS = 52;

export type ActivityMap = Record<string, number>;
export type ActivityLevel = 0 | 1 | 2 | 3 | 4;

/** Arrow keys move the chart's selection by a day within a week column, or by a week across columns. */
export const KEY_STEPS: Record<string, number> = { ArrowUp: -1, ArrowDown: 1, ArrowLeft: -7, ArrowRight: 7 };

const DATE_KEY = /^\d{4}-\d{2}-\d{2}$/;

/** The legacy counts: only date keys with a finite count above 0; anything unreadable is an empty map. */
export function readReadingActivity(): ActivityMap {
  if (typeof window === "undefined") return {};
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(READING_ACTIVITY_STORAGE_KEY) ?? "{}");
    const map: ActivityMap = {};
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
      for (const [date, count] of Object.entries(parsed)) {
        if (DATE_KEY.test(date) && typeof count === "number" && Number.isFinite(count) && count > 0) map[date] = count;
      }
    }
    return map;
  } catch {
    return {};
  }
}

export function useReadingActivity(): ActivityMap {
  const [activity, setActivity] = useState(readReadingActivity);
  useEffect(() => {
    const reload = () => setActivity(readReadingActivity());
    const onStorage = (event: StorageEvent) => {
      if (event.key === READING_ACTIVITY_STORAGE_KEY) reload();
    };
    reload();
    window.addEventListener(READING_ACTIVITY_EVENT, reload);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(READING_ACTIVITY_EVENT, reload);
      window.removeEventListener("storage", onStorage);
    };
  }, []);
  return activity;
}

/** `weeks` × 7 local dates from the Sunday `weeks - 1` weeks before today's week, to the Saturday of today's week. */
export function getReadingActivityDays(today: Date, weeks = WEEKS): Date[] {
  const sunday = shiftDays(new Date(today.getFullYear(), today.getMonth(), today.getDate(), 12), -today.getDay());
  const first = shiftDays(sunday, -7 * (weeks - 1));
  return Array.from({ length: weeks * 7 }, (_, index) => shiftDays(first, index));
}

/** The level of a legacy count. */
export function getActivityLevel(count: number): ActivityLevel {
  if (!(count > 0)) return 0;
  if (count <= 2) return 1;
  if (count <= 5) return 2;
  if (count <= 8) return 3;
  return 4;
}

/** The level of a day with history: never 0, however short. */
export function getHistoryLevel(seconds: number): ActivityLevel {
  if (seconds < 60) return 1;
  if (seconds < 900) return 2;
  if (seconds < 1800) return 3;
  return 4;
}
