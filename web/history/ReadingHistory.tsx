// The reading-time panel of the home screen: a chosen week's totals and books,
// a year of activity, week navigation, and the offer to add this device's
// signed-out history to the signed-in account.
import { useMemo, useState } from "react";
import { durationLabel, fromDateKey, shiftDays, summarizeHistory, toLocalDateKey, weekStart, type BookSummary } from "./history";
import { ReadingActivityChart, useToday } from "./ReadingActivityChart";
import { useReadingHistory } from "./ReadingHistoryProvider";
import "./history.css";

export interface HistoryLibraryBook {
  contentKey?: string;
  coverUrl?: string | null;
}

export interface ReadingHistoryProps {
  books: readonly HistoryLibraryBook[];
}

const shortDay = (date: Date) => date.toLocaleDateString(undefined, { month: "short", day: "numeric" });

function BookRow({
  book,
  coverUrl,
  expanded,
  selectedDate,
  onToggle,
}: {
  book: BookSummary;
  coverUrl: string | null | undefined;
  expanded: boolean;
  selectedDate: string;
  onToggle: () => void;
}) {
  return (
    <div className="history-book">
      <button type="button" className="history-book-toggle" aria-expanded={expanded} onClick={onToggle}>
        {coverUrl ? <img className="history-cover" src={coverUrl} alt="" /> : <span className="history-cover">Aa</span>}
        <span className="history-book-name">
          <strong>{book.title}</strong>
          <span>{book.author}</span>
        </span>
        <span className="history-book-totals">
          <span>{durationLabel(book.readingSeconds)} reading</span>
          <span>{durationLabel(book.listeningSeconds)} listening</span>
        </span>
        <span className="history-book-sign" aria-hidden="true">
          {expanded ? "−" : "+"}
        </span>
      </button>
      {expanded && (
        <dl className="history-days">
          {book.days.map((day) => (
            <div key={day.date} className={day.date === selectedDate ? "is-selected" : undefined}>
              <dt>
                {fromDateKey(day.date).toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" })}
                {day.date === selectedDate && <span className="sr-only">, selected date</span>}
              </dt>
              <dd>
                {durationLabel(day.readingSeconds)} reading · {durationLabel(day.listeningSeconds)} listening
              </dd>
            </div>
          ))}
        </dl>
      )}
    </div>
  );
}

export function ReadingHistory({ books }: ReadingHistoryProps) {
  const { entries, loading, error, needsMerge, chooseMerge } = useReadingHistory();
  const today = useToday();
  const todayKey = toLocalDateKey(today);
  const [selectedDate, setSelectedDate] = useState(todayKey);
  const [expandedBook, setExpandedBook] = useState<string | null>(null);

  const start = weekStart(fromDateKey(selectedDate));
  const startKey = toLocalDateKey(start);
  const endKey = toLocalDateKey(shiftDays(start, 7));
  const isCurrentWeek = startKey >= toLocalDateKey(weekStart(today));

  const week = useMemo(() => summarizeHistory(entries, startKey, endKey), [entries, startKey, endKey]);
  const chartDays = useMemo(() => summarizeHistory(entries).days, [entries]);
  const covers = useMemo(() => new Map(books.filter((book) => book.contentKey).map((book) => [book.contentKey!, book.coverUrl])), [books]);

  const unavailable = error && week.books.length === 0;
  const sunday = shiftDays(start, 6);
  const range = `${shortDay(start)}–${sunday.toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" })}`;

  return (
    <section className="reading-history" aria-label="Reading history">
      <div className="history-summary" aria-live="polite">
        <div>
          <span className="history-summary__label">Reading &amp; listening</span>
          <strong>{loading ? "Loading…" : unavailable ? "Unavailable" : durationLabel(week.seconds)}</strong>
        </div>
        <div>
          <span className="history-summary__label">Active days</span>
          <strong>{loading || unavailable ? "—" : week.activeDays}</strong>
        </div>
      </div>
      {error && (
        <p className="history-error" role="alert">
          Reading history could not sync or save. Showing available history.
        </p>
      )}
      {needsMerge && (
        <div className="history-merge">
          <p>Add this device’s signed-out reading history to your account?</p>
          <div className="history-merge__actions">
            <button type="button" className="history-button history-button--primary" onClick={() => chooseMerge(true)}>
              Add history
            </button>
            <button type="button" className="history-button" onClick={() => chooseMerge(false)}>
              Keep separate
            </button>
          </div>
        </div>
      )}
      <ReadingActivityChart historyDays={chartDays} selectedDate={selectedDate} onSelectDate={setSelectedDate} />
      <div className="history-heading">
        <h3>{isCurrentWeek ? "This week" : "Reading history"}</h3>
        <div className="history-controls">
          <button
            type="button"
            className="history-button history-button--icon"
            aria-label="Previous week"
            onClick={() => setSelectedDate(toLocalDateKey(shiftDays(start, -7)))}
          >
            ←
          </button>
          <span className="history-range">{range}</span>
          <button
            type="button"
            className="history-button history-button--icon"
            aria-label="Next week"
            disabled={isCurrentWeek}
            onClick={() => setSelectedDate(toLocalDateKey(shiftDays(start, 7)))}
          >
            →
          </button>
          <button type="button" className="history-button" disabled={isCurrentWeek} onClick={() => setSelectedDate(todayKey)}>
            This week
          </button>
        </div>
      </div>
      <label className="history-date">
        Go to date
        <input
          type="date"
          value={selectedDate}
          max={todayKey}
          onChange={(event) => {
            const value = event.target.value;
            if (value && value <= todayKey) setSelectedDate(value);
          }}
        />
      </label>
      {loading ? (
        <p role="status" className="history-empty">
          Loading reading history…
        </p>
      ) : (
        week.books.length === 0 &&
        !error && <p className="history-empty">No reading recorded this week.</p>
      )}
      {week.books.map((book) => (
        <BookRow
          key={book.contentKey}
          book={book}
          coverUrl={covers.get(book.contentKey)}
          expanded={expandedBook === book.contentKey}
          selectedDate={selectedDate}
          onToggle={() => setExpandedBook((current) => (current === book.contentKey ? null : book.contentKey))}
        />
      ))}
    </section>
  );
}
