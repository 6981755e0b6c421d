import { act, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { freshStore } from "../test/jotai";
import { LoadingActivityTray, loadingActivitiesAtom, useLoadingActivities } from "./loadingActivities";

describe("loading activities", () => {
  it("starts, updates and finishes an activity, keeping the caller's own fields", () => {
    const { wrapper, store } = freshStore();
    const { result } = renderHook(() => useLoadingActivities(), { wrapper });
    let id = "";
    act(() => void (id = result.current.startActivity({ title: "Importing book", detail: "Reading EPUB", scope: "book-import" })));
    act(() => result.current.updateActivity(id, { progress: 40, detail: "Saving" }));
    expect(result.current.activities).toEqual([
      { id, title: "Importing book", detail: "Saving", progress: 40, scope: "book-import" },
    ]);
    act(() => result.current.finishActivity(id));
    expect(store.get(loadingActivitiesAtom)).toEqual([]);
  });

  it.each([
    { progress: 130, width: "100%" },
    { progress: -5, width: "0%" },
    { progress: 42.5, width: "42.5%" },
    { progress: undefined, width: null },
  ])("shows progress $progress as a bar of $width", ({ progress, width }) => {
    const { wrapper, store } = freshStore();
    store.set(loadingActivitiesAtom, [{ id: "a", title: "Downloading voice", progress }]);
    render(<LoadingActivityTray />, { wrapper });
    expect(screen.getByRole("status")).toHaveTextContent("Downloading voice");
    const bar = screen.queryByTestId("activity-progress");
    if (width === null) expect(bar).toBeNull();
    else expect(bar).toHaveStyle({ width });
  });

  it("renders nothing without activities", () => {
    const { wrapper } = freshStore();
    const { container } = render(<LoadingActivityTray />, { wrapper });
    expect(container).toBeEmptyDOMElement();
  });
});
