import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { db, memoryControl } from "../account/db";
import { installFakeBridge } from "../test/fakeBridge";
import type { ReadingHistoryEntry } from "./history";
import { historyStore } from "./historyStore";
import { ReadingHistoryProvider, syncReadingHistory, useReadingHistory, type ReadingHistoryValue } from "./ReadingHistoryProvider";

const entry = (id: string): ReadingHistoryEntry => ({
  id,
  userId: "u1",
  deviceId: "d",
  contentKey: "book-1",
  title: "Emma",
  author: "Jane Austen",
  date: "2024-05-06",
  readingSeconds: 60,
  listeningSeconds: 0,
});

describe("a sync run", () => {
  it("stops at the first push the cloud only queued, leaving it and the rest unsynced", async () => {
    const statuses = ["synced", "enqueued", "synced"];
    const push = vi.fn(async () => ({ status: statuses.shift() }));
    const marked: string[] = [];
    await syncReadingHistory([entry("a"), entry("b"), entry("c")], push, async (e) => void marked.push(e.id), () => true);
    expect(push).toHaveBeenCalledTimes(2);
    expect(marked).toEqual(["a"]);
  });

  it("stops before the next push once the user changed", async () => {
    let allowed = true;
    const push = vi.fn(async () => {
      allowed = false;
      return { status: "synced" };
    });
    await syncReadingHistory([entry("a"), entry("b")], push, async () => {}, () => allowed);
    expect(push).toHaveBeenCalledTimes(1);
  });
});

describe("the history controller", () => {
  afterEach(async () => {
    await act(() => db.auth.signOut());
    memoryControl()!.reset();
  });

  function Probe({ onValue }: { onValue: (value: ReadingHistoryValue) => void }) {
    const value = useReadingHistory();
    onValue(value);
    return <p>{value.loading ? "loading" : `${value.entries.length} days`}</p>;
  }

  it("offers signed-out time to the signed-in user, adopts it and pushes it to the cloud", async () => {
    installFakeBridge();
    const at = (minute: number) => new Date(2024, 4, 6, 10, minute).getTime();
    await historyStore.record({ userId: "", contentKey: "book-1", title: "Emma", author: "Jane Austen" }, at(0), at(5), "reading");

    let latest!: ReadingHistoryValue;
    render(
      <ReadingHistoryProvider>
        <Probe onValue={(value) => (latest = value)} />
      </ReadingHistoryProvider>,
    );
    await screen.findByText("1 days");
    expect(latest.needsMerge).toBe(false);

    await act(async () => {
      await db.auth.sendMagicCode({ email: "reader@example.com" });
      await db.auth.signInWithMagicCode({ email: "reader@example.com", code: memoryControl()!.lastCode("reader@example.com")! });
    });
    await waitFor(() => expect(latest.needsMerge).toBe(true));
    expect(latest.entries).toEqual([]);

    act(() => latest.chooseMerge(true));
    await waitFor(() => expect(memoryControl()!.rows("readingDays")).toHaveLength(1));
    const userId = (await db.getAuth())!.id;
    expect(memoryControl()!.rows("readingDays")[0]).toMatchObject({ userId, contentKey: "book-1", date: "2024-05-06", readingSeconds: 300 });
    await waitFor(() => expect(historyStore.snapshot()!.dirty).toEqual({}));
    expect(latest.needsMerge).toBe(false);
    expect(latest.entries).toHaveLength(1);
    expect(latest.error).toBe(false);
    expect(historyStore.snapshot()!.mergeChoices).toEqual({ [userId]: true });
  });
});
