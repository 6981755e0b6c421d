import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COMMAND_ERROR_NAME, createCommandFailureTracker, describeIndexedDbFailure, errorText } from "./commands";

const rejecting = (reason: unknown) => (cmd: string, _args?: unknown) => {
  void cmd;
  return Promise.reject(reason);
};

describe("commandFailures", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  it("names the error after the command and passes the plain string on", async () => {
    const tracker = createCommandFailureTracker();
    const call = tracker.wrap(rejecting("disk full"));
    await expect(call("save_book", {})).rejects.toBe("disk full");
    const error = tracker.claim("disk full");
    expect(error).toBeInstanceOf(Error);
    expect(error?.name).toBe(COMMAND_ERROR_NAME);
    expect(error?.message).toBe("save_book: disk full");
  });

  it("keeps a rejection that already names the command as the message", async () => {
    const tracker = createCommandFailureTracker();
    await expect(tracker.wrap(rejecting("Command no_such_cmd not found"))("no_such_cmd")).rejects.toBe(
      "Command no_such_cmd not found",
    );
    expect(tracker.claim("Command no_such_cmd not found")?.message).toBe("Command no_such_cmd not found");
  });

  it("neither records nor renames a rejection that is not a string", async () => {
    const tracker = createCommandFailureTracker();
    const reason = { code: 3 };
    await expect(tracker.wrap(rejecting(reason))("cmd")).rejects.toBe(reason);
    expect(tracker.claim(reason)).toBeNull();
    expect(tracker.claim("[object Object]")).toBeNull();
  });

  it("passes the receiver and arguments through and leaves fulfilled calls alone", async () => {
    const tracker = createCommandFailureTracker();
    const target = {
      prefix: "ok:",
      call(this: { prefix: string }, cmd: string, args: { n: number }) {
        return Promise.resolve(`${this.prefix}${cmd}:${args.n}`);
      },
    };
    const wrapped = tracker.wrap(target.call);
    await expect(wrapped.call(target, "count", { n: 2 })).resolves.toBe("ok:count:2");
  });

  it.each([
    { label: "still recorded at 5,000 ms", age: 5_000, found: true },
    { label: "gone at 5,001 ms", age: 5_001, found: false },
  ])("a recorded failure is $label", async ({ age, found }) => {
    const tracker = createCommandFailureTracker();
    await tracker.wrap(rejecting("boom"))("cmd").catch(() => {});
    vi.setSystemTime(age);
    expect(tracker.claim("boom") !== null).toBe(found);
  });

  it("keeps only the newest 20 records: the 21st pushes out the oldest", async () => {
    const tracker = createCommandFailureTracker();
    for (let i = 0; i < 21; i++) {
      await tracker.wrap(rejecting(`failure ${i}`))("cmd").catch(() => {});
    }
    expect(tracker.claim("failure 0")).toBeNull();
    for (let i = 1; i < 21; i++) expect(tracker.claim(`failure ${i}`)).not.toBeNull();
  });

  it("claims the oldest of equal reasons first, each once", async () => {
    const tracker = createCommandFailureTracker();
    await tracker.wrap(rejecting("same"))("first").catch(() => {});
    await tracker.wrap(rejecting("same"))("second").catch(() => {});
    expect(tracker.claim("same")?.message).toBe("first: same");
    expect(tracker.claim("same")?.message).toBe("second: same");
    expect(tracker.claim("same")).toBeNull();
  });

  it("answers wasClaimed true once per claim, for 5 seconds", async () => {
    const tracker = createCommandFailureTracker();
    await tracker.wrap(rejecting("r"))("cmd").catch(() => {});
    expect(tracker.wasClaimed("r")).toBe(false);
    tracker.claim("r");
    expect(tracker.wasClaimed(42)).toBe(false);
    expect(tracker.wasClaimed("r")).toBe(true);
    expect(tracker.wasClaimed("r")).toBe(false);

    await tracker.wrap(rejecting("late"))("cmd").catch(() => {});
    tracker.claim("late");
    vi.advanceTimersByTime(5_001);
    expect(tracker.wasClaimed("late")).toBe(false);
  });
});

describe("errorText", () => {
  it.each([
    [new TypeError("bad"), "TypeError: bad"],
    [{ message: "no name" }, "Error: no name"],
    ["plain", "Error: plain"],
    [null, "Error: null"],
  ])("describes %o", (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("describeIndexedDbFailure", () => {
  class IDBOpenDBRequest extends EventTarget {
    constructor(readonly error: unknown) {
      super();
    }
  }

  const failureOf = (target: EventTarget) => {
    const event = new Event("error");
    target.dispatchEvent(event);
    return event;
  };

  it("names the request, the event type and the error", () => {
    const event = failureOf(new IDBOpenDBRequest(new DOMException("The quota was exceeded", "QuotaExceededError")));
    expect(describeIndexedDbFailure(event)).toBe("IDBOpenDBRequest error: QuotaExceededError: The quota was exceeded");
  });

  it("says so when the request has no error", () => {
    expect(describeIndexedDbFailure(failureOf(new IDBOpenDBRequest(null)))).toBe("IDBOpenDBRequest error: no error details");
  });

  it("uses what reading the error throws", () => {
    class IDBTransaction extends EventTarget {
      get error(): unknown {
        throw new DOMException("not finished", "InvalidStateError");
      }
    }
    expect(describeIndexedDbFailure(failureOf(new IDBTransaction()))).toBe(
      "IDBTransaction error: InvalidStateError: not finished",
    );
  });

  it.each([
    ["an event from another target", failureOf(new EventTarget())],
    ["a string", "IDBRequest"],
    ["an error", new Error("x")],
  ])("ignores %s", (_label, value) => {
    expect(describeIndexedDbFailure(value)).toBeUndefined();
  });
});
