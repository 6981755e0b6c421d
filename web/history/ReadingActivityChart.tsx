// A year of reading as a heat map: 52 week columns, Sunday at the top, the
// current week last. A day is a button; arrow keys move the selection by a day
// or a week, never past today.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { durationLabel, toLocalDateKey, type DaySeconds } from "./history";
import {
  getActivityLevel,
  getHistoryLevel,
  getReadingActivityDays,
  KEY_STEPS,
  useReadingActivity,
  WEEKS,
} from "./readingActivity";

export interface ReadingActivityChartProps {
  historyDays?: DaySeconds[];
  selectedDate: string;
  onSelectDate: (date: string) => void;
}

/** Today's date, replaced just after each local midnight. */
export function useToday(): Date {
  const [today, setToday] = useState(() => new Date());
  useEffect(() => {
    const untilMidnight = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1).getTime() - Date.now();
    const timer = setTimeout(() => setToday(new Date()), Math.max(0, untilMidnight) + 100);
    return () => clearTimeout(timer);
  }, [today]);
  return today;
}

export function ReadingActivityChart({ historyDays = [], selectedDate, onSelectDate }: ReadingActivityChartProps) {
  const today = useToday();
  const legacy = useReadingActivity();
  const scroller = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const focusTarget = useRef<string | null>(null);

  const todayKey = toLocalDateKey(today);
  const cells = useMemo(() => {
    const seconds = new Map(historyDays.map((day) => [day.date, day.readingSeconds + day.listeningSeconds]));
    return getReadingActivityDays(today, WEEKS).map((date) => {
      const key = toLocalDateKey(date);
      const history = seconds.get(key);
      const count = legacy[key] ?? 0;
      const level = history !== undefined ? getHistoryLevel(history) : getActivityLevel(count);
      const description =
        history !== undefined ? durationLabel(history) : count > 0 ? "Earlier activity; duration unavailable" : "no reading activity";
      const active = (history ?? 0) >= 60 || count > 0;
      return { date, key, level, label: `${date.toLocaleDateString()}: ${description}`, active, future: key > todayKey };
    });
  }, [historyDays, legacy, today, todayKey]);

  const months = useMemo(() => {
    const seen = new Set<string>();
    const labels: { key: string; label: string; column: number }[] = [];
    cells.forEach(({ date }, index) => {
      const month = `${date.getFullYear()}-${date.getMonth()}`;
      if (date.getDate() > 7 || seen.has(month)) return;
      seen.add(month);
      labels.push({ key: month, label: date.toLocaleDateString(undefined, { month: "short" }), column: Math.floor(index / 7) + 1 });
    });
    return labels;
  }, [cells]);

  const positionOf = (key: string) => cells.findIndex((cell) => cell.key === key);
  const selectedPosition = positionOf(selectedDate);
  const focusPosition = selectedPosition >= 0 ? selectedPosition : positionOf(todayKey);
  const activeDays = cells.filter((cell) => cell.active).length;

  useLayoutEffect(() => {
    const element = scroller.current;
    if (element) element.scrollLeft = element.scrollWidth;
  }, [cells]);

  useEffect(() => {
    if (focusTarget.current === null || focusTarget.current !== selectedDate) return;
    focusTarget.current = null;
    grid.current?.querySelector<HTMLButtonElement>(`[data-date="${selectedDate}"]`)?.focus();
  }, [selectedDate]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = KEY_STEPS[event.key];
    if (step === undefined) return;
    const target = cells[focusPosition + step];
    if (!target || target.future) return;
    event.preventDefault();
    focusTarget.current = target.key;
    onSelectDate(target.key);
  };

  return (
    <figure
      className="reading-activity page-enter page-enter--delay-1"
      aria-label={`Reading activity for the past year. ${activeDays} active ${activeDays === 1 ? "day" : "days"}.`}
    >
      <div className="reading-activity__scroller scrollbar-thin" ref={scroller}>
        <div className="reading-activity__canvas">
          <div className="reading-activity__grid" ref={grid} onKeyDown={onKeyDown}>
            {cells.map((cell, index) => (
              <button
                key={cell.key}
                type="button"
                data-date={cell.key}
                tabIndex={index === focusPosition ? 0 : -1}
                aria-pressed={cell.key === selectedDate}
                disabled={cell.future}
                aria-label={cell.label}
                title={cell.label}
                className={`reading-activity__cell reading-activity__cell--tone-${index % 7} reading-activity__cell--level-${cell.level}`}
                onClick={() => onSelectDate(cell.key)}
              />
            ))}
          </div>
          <div className="reading-activity__months" aria-hidden="true">
            {months.map((month) => (
              <span key={month.key} style={{ gridColumn: month.column }}>
                {month.label}
              </span>
            ))}
          </div>
        </div>
      </div>
    </figure>
  );
}
