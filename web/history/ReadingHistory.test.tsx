// Runs under two time zones (package.json's test script).
import { fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toLocalDateKey, type ReadingHistoryEntry } from "./history";
import { ReadingActivityChart } from "./ReadingActivityChart";
import { ReadingHistory } from "./ReadingHistory";
import type { ReadingHistoryValue } from "./ReadingHistoryProvider";
import { getActivityLevel, getHistoryLevel, getReadingActivityDays, READING_ACTIVITY_EVENT, READING_ACTIVITY_STORAGE_KEY } from "./readingActivity";

// The chart is 364 buttons: rendering it can be slow on a busy machine; waits are for conditions.
vi.setConfig({ testTimeout: 30_000 });

const history = vi.hoisted(() => ({ value: null as unknown as ReadingHistoryValue }));
vi.mock("./ReadingHistoryProvider", () => ({ useReadingHistory: () => history.value }));

// Wednesday 8 May 2024, late in the evening.
const NOW = new Date(2024, 4, 8, 22, 30);

const entry = (date: string, readingSeconds: number, fields: Partial<ReadingHistoryEntry> = {}): ReadingHistoryEntry => ({
  id: `${fields.contentKey ?? "emma"}-${date}`,
  userId: "",
  deviceId: "d",
  contentKey: "emma",
  title: "Emma",
  author: "Jane Austen",
  date,
  readingSeconds,
  listeningSeconds: 0,
  ...fields,
});

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
  history.value = { entries: [], loading: false, error: false, needsMerge: false, chooseMerge: vi.fn() };
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

const cell = (date: string) => document.querySelector<HTMLButtonElement>(`[data-date="${date}"]`)!;

describe("the activity chart's calendar", () => {
  it("is 52 weeks from a Sunday to the Saturday of this week", () => {
    const days = getReadingActivityDays(NOW);
    expect(days).toHaveLength(364);
    expect(toLocalDateKey(days[0])).toBe("2023-05-14");
    expect(days[0].getDay()).toBe(0);
    expect(toLocalDateKey(days[363])).toBe("2024-05-11");
    expect(new Set(days.map(toLocalDateKey)).size).toBe(364);
  });

  it.each([
    [30, 1],
    [59, 1],
    [60, 2],
    [899, 2],
    [900, 3],
    [1800, 4],
  ])("gives a day with %i s of history level %i", (seconds, level) => expect(getHistoryLevel(seconds)).toBe(level));

  it.each([
    [0, 0],
    [2, 1],
    [5, 2],
    [8, 3],
    [9, 4],
  ])("gives a legacy count of %i level %i", (count, level) => expect(getActivityLevel(count)).toBe(level));
});

function Chart({ historyDays = [] as { date: string; readingSeconds: number; listeningSeconds: number }[], initial = "2024-05-08" }) {
  const [selected, setSelected] = useState(initial);
  return <ReadingActivityChart historyDays={historyDays} selectedDate={selected} onSelectDate={setSelected} />;
}

describe("the activity chart", () => {
  it("marks history and legacy days, counts active days and disables the future", () => {
    localStorage.setItem(READING_ACTIVITY_STORAGE_KEY, JSON.stringify({ "2024-04-01": 3, "2024-04-02": 0, bad: 5, "2024-04-03": "x" }));
    render(<Chart historyDays={[{ date: "2024-05-06", readingSeconds: 20, listeningSeconds: 10 }]} />);
    expect(document.querySelectorAll(".reading-activity__cell")).toHaveLength(364);
    expect(cell("2024-05-06")).toHaveClass("reading-activity__cell--level-1", "reading-activity__cell--tone-1");
    expect(cell("2024-05-06").title).toMatch(/: <1 min$/);
    expect(cell("2024-04-01")).toHaveClass("reading-activity__cell--level-2");
    expect(cell("2024-04-01").title).toMatch(/: Earlier activity; duration unavailable$/);
    expect(cell("2024-04-02").title).toMatch(/: no reading activity$/);
    expect(cell("2024-05-09")).toBeDisabled();
    expect(cell("2024-05-08")).toHaveAttribute("aria-pressed", "true");
    expect(cell("2024-05-08")).toHaveAttribute("tabindex", "0");
    expect(screen.getByRole("figure")).toHaveAccessibleName("Reading activity for the past year. 1 active day.");

    localStorage.setItem(READING_ACTIVITY_STORAGE_KEY, JSON.stringify({ "2024-04-01": 3, "2024-04-09": 1 }));
    fireEvent(window, new Event(READING_ACTIVITY_EVENT));
    expect(screen.getByRole("figure")).toHaveAccessibleName("Reading activity for the past year. 2 active days.");
  });

  it("moves the selection with the arrow keys, never past today, and focuses the new day", () => {
    render(<Chart initial="2024-05-06" />);
    const grid = document.querySelector(".reading-activity__grid")!;
    fireEvent.keyDown(grid, { key: "ArrowRight" }); // a week later is the future
    expect(cell("2024-05-06")).toHaveAttribute("aria-pressed", "true");
    fireEvent.keyDown(grid, { key: "ArrowLeft" });
    expect(cell("2024-04-29")).toHaveAttribute("aria-pressed", "true");
    expect(cell("2024-04-29")).toHaveFocus();
    fireEvent.keyDown(grid, { key: "ArrowUp" });
    expect(cell("2024-04-28")).toHaveFocus();
    fireEvent.keyDown(grid, { key: "ArrowDown" });
    fireEvent.keyDown(grid, { key: "ArrowDown" });
    expect(cell("2024-04-30")).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(cell("2024-05-08"));
    fireEvent.keyDown(grid, { key: "ArrowDown" });
    fireEvent.keyDown(grid, { key: "ArrowDown" });
    expect(cell("2024-05-09")).not.toHaveAttribute("aria-pressed", "true");
    expect(cell("2024-05-08")).toHaveAttribute("aria-pressed", "true");
  });
});

describe("the reading history panel", () => {
  it("shows the week of the selected day, its books and their days", () => {
    history.value.entries = [
      entry("2024-05-06", 1200, { listeningSeconds: 300 }),
      entry("2024-05-08", 90),
      entry("2024-05-05", 4000, { contentKey: "persuasion", title: "Persuasion" }),
    ];
    render(<ReadingHistory books={[{ contentKey: "emma", coverUrl: "blob:emma" }]} />);
    const summary = document.querySelector(".history-summary")!;
    expect(summary).toHaveTextContent("Reading & listening26 min");
    expect(summary).toHaveTextContent("Active days2");
    expect(screen.getByRole("heading", { name: "This week" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Next week" })).toBeDisabled();
    expect(screen.queryByText("Persuasion")).toBeNull();

    const toggle = screen.getByRole("button", { name: /Emma/ });
    expect(toggle.querySelector("img")).toHaveAttribute("src", "blob:emma");
    expect(toggle).toHaveTextContent("21 min reading");
    expect(toggle).toHaveTextContent("5 min listening");
    fireEvent.click(toggle);
    const rows = within(document.querySelector(".history-days")!).getAllByRole("term");
    expect(rows).toHaveLength(2);
    expect(rows[0]).toHaveTextContent(", selected date");
    expect(document.querySelector(".history-days .is-selected")).toHaveTextContent("1 min reading · 0 min listening");
  });

  it("shows a Sunday's week from the Monday before, and goes back and forth by weeks", () => {
    history.value.entries = [entry("2024-05-05", 4000, { contentKey: "persuasion", title: "Persuasion" })];
    render(<ReadingHistory books={[]} />);
    fireEvent.click(cell("2024-05-05"));
    expect(screen.getByRole("heading", { name: "Reading history" })).toBeInTheDocument();
    expect(screen.getByText("Persuasion")).toBeInTheDocument();
    expect(document.querySelector(".history-range")!.textContent).toMatch(/^Apr 29–May 5, 2024$/);
    fireEvent.click(screen.getByRole("button", { name: "Previous week" }));
    expect(screen.getByText("No reading recorded this week.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "This week" }));
    expect(screen.getByRole("heading", { name: "This week" })).toBeInTheDocument();
  });

  it("takes a typed date only when it is not after today", () => {
    render(<ReadingHistory books={[]} />);
    const input = screen.getByLabelText("Go to date");
    expect(input).toHaveAttribute("max", "2024-05-08");
    fireEvent.change(input, { target: { value: "2024-05-20" } });
    expect(input).toHaveValue("2024-05-08");
    fireEvent.change(input, { target: { value: "2024-03-01" } });
    expect(input).toHaveValue("2024-03-01");
    expect(screen.getByRole("heading", { name: "Reading history" })).toBeInTheDocument();
  });

  it("says when history is loading, unavailable, or waiting for the merge answer", () => {
    history.value.loading = true;
    const { rerender } = render(<ReadingHistory books={[]} />);
    expect(screen.getByRole("status")).toHaveTextContent("Loading reading history…");
    expect(document.querySelector(".history-summary")).toHaveTextContent("Loading…");

    history.value = { ...history.value, loading: false, error: true, needsMerge: true };
    rerender(<ReadingHistory books={[]} />);
    expect(screen.getByRole("alert")).toHaveTextContent("Reading history could not sync or save. Showing available history.");
    expect(document.querySelector(".history-summary")).toHaveTextContent("Unavailable");
    expect(document.querySelector(".history-summary")).toHaveTextContent("—");
    fireEvent.click(screen.getByRole("button", { name: "Keep separate" }));
    expect(history.value.chooseMerge).toHaveBeenCalledWith(false);
  });
});
