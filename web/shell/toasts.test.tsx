import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshStore } from "../test/jotai";
import { useLoadingActivities } from "./loadingActivities";
import { LoadingActivityTray } from "./loadingActivities";
import { timeoutsAtom, ToastContainer, toastsAtom, useToast } from "./toasts";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup() {
  const { store, wrapper } = freshStore();
  const hook = renderHook(() => useToast(), { wrapper });
  return { store, hook, toast: () => hook.result.current };
}

describe("addToast", () => {
  it("shows the same message and title once and returns the same id", () => {
    const { toast } = setup();
    let first = "";
    let second = "";
    act(() => {
      first = toast().addToast("Saved", "success", "Library");
      second = toast().addToast("Saved", "success", "Library");
    });
    expect(second).toBe(first);
    expect(toast().toasts).toHaveLength(1);
  });

  it("shows a toast with a different title beside it", () => {
    const { toast } = setup();
    act(() => {
      toast().addToast("Saved", "info", "Library");
      toast().addToast("Saved", "info", "Store");
      toast().addToast("Saved");
    });
    expect(toast().toasts.map((t) => t.title)).toEqual(["Library", "Store", undefined]);
    expect(toast().toasts[2].type).toBe("info");
  });

  it("compares only the three oldest toasts", () => {
    const { toast } = setup();
    act(() => {
      ["a", "b", "c", "d"].forEach((m) => toast().addToast(m));
      toast().addToast("d");
      toast().addToast("a");
    });
    expect(toast().toasts.map((t) => t.message)).toEqual(["a", "b", "c", "d", "d"]);
  });
});

describe("dismissal", () => {
  it("dismisses a toast after 5 seconds and forgets its timer", () => {
    const { toast, store } = setup();
    act(() => void toast().addToast("Gone soon", "error"));
    act(() => vi.advanceTimersByTime(4_999));
    expect(toast().toasts).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(toast().toasts).toHaveLength(0);
    expect(store.get(timeoutsAtom).size).toBe(0);
  });

  it("keeps a loading toast until it is dismissed", () => {
    const { toast } = setup();
    let id = "";
    act(() => void (id = toast().addToast("Working", "loading")));
    act(() => vi.advanceTimersByTime(60_000));
    expect(toast().toasts).toHaveLength(1);
    act(() => toast().dismissToast(id));
    expect(toast().toasts).toHaveLength(0);
  });

  it("pauses while paused and gives the full 5 seconds again on resume", () => {
    const { toast } = setup();
    let id = "";
    act(() => void (id = toast().addToast("Hover me", "error")));
    act(() => vi.advanceTimersByTime(3_000));
    act(() => toast().pauseToast(id));
    act(() => vi.advanceTimersByTime(30_000));
    expect(toast().toasts).toHaveLength(1);
    act(() => toast().resumeToast(id));
    act(() => vi.advanceTimersByTime(4_999));
    expect(toast().toasts).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(toast().toasts).toHaveLength(0);
  });

  it("ignores unknown ids and a resume of a running timer", () => {
    const { toast, store } = setup();
    act(() => void toast().addToast("Still here"));
    const before = store.get(toastsAtom);
    act(() => {
      toast().dismissToast("nope");
      toast().pauseToast("nope");
      toast().resumeToast(before[0].id);
    });
    expect(store.get(toastsAtom)).toBe(before);
    expect(store.get(timeoutsAtom).size).toBe(1);
  });
});

/** Lets time pass, then lets the exit animation finish. */
async function leaveTime(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await vi.advanceTimersByTimeAsync(100);
  });
}

describe("ToastContainer", () => {
  function Harness() {
    const { addToast } = useToast();
    const { startActivity, finishActivity } = useLoadingActivities();
    return (
      <>
        <button onClick={() => addToast("Could not save", "error", "Sync")}>toast</button>
        <button onClick={() => sessionStorage.setItem("activity", startActivity({ title: "Importing book" }))}>start</button>
        <button onClick={() => finishActivity(sessionStorage.getItem("activity") ?? "")}>finish</button>
        <LoadingActivityTray />
        <ToastContainer />
      </>
    );
  }

  it("keeps a hovered toast and dismisses it 5 seconds after the pointer leaves", async () => {
    const { wrapper } = freshStore();
    render(<Harness />, { wrapper });
    fireEvent.click(screen.getByText("toast"));
    const card = screen.getByRole("alert");
    expect(card).toHaveTextContent("Sync");
    expect(card).toHaveTextContent("Could not save");
    fireEvent.pointerEnter(card);
    act(() => vi.advanceTimersByTime(20_000));
    expect(screen.getByRole("alert")).toBeInTheDocument();
    fireEvent.pointerLeave(card);
    act(() => vi.advanceTimersByTime(4_999));
    expect(screen.getByRole("alert")).toBeInTheDocument();
    await leaveTime(1);
    expect(screen.queryByText("Could not save")).toBeNull();
  });

  it("moves above the activity tray while an activity runs", () => {
    const { wrapper } = freshStore();
    render(<Harness />, { wrapper });
    const container = screen.getByTestId("toast-container");
    expect(container).toHaveClass("bottom-4");
    fireEvent.click(screen.getByText("start"));
    expect(container).not.toHaveClass("bottom-4");
    expect(container.className).toContain("bottom-[calc(var(--app-overlay-bottom)+6.25rem)]");
    fireEvent.click(screen.getByText("finish"));
    expect(container).toHaveClass("bottom-4");
  });

  it("dismisses from its button", async () => {
    const { wrapper } = freshStore();
    render(<Harness />, { wrapper });
    fireEvent.click(screen.getByText("toast"));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss toast" }));
    await leaveTime(0);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
