import { afterEach, describe, expect, test, vi } from "vitest";
import { createRecorder, pickRecorderMimeType } from "./clipMedia";
import { createRecordingSession, RECORDING_CANCELLED, RECORDING_NOT_ACTIVE } from "./recorders";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

function session(maxDurationMs = 30_000) {
  const finished = deferred<string>();
  const hooks = { finish: vi.fn(() => finished.promise), abort: vi.fn(), onAutoStop: vi.fn(), maxDurationMs };
  return { session: createRecordingSession(hooks), hooks, finished };
}

describe("the recording session", () => {
  afterEach(() => vi.useRealTimers());

  test("a double stop returns one promise and finishes once", async () => {
    const { session: s, hooks, finished } = session();
    const first = s.stop();
    expect(s.stop()).toBe(first);
    expect(s.isActive()).toBe(false);
    finished.resolve("clip");
    await expect(first).resolves.toBe("clip");
    expect(hooks.finish).toHaveBeenCalledTimes(1);
  });

  test("stop after cancel fails with the cancellation; a cancel during a stop fails that stop", async () => {
    const cancelled = session();
    cancelled.session.cancel();
    await expect(cancelled.session.stop()).rejects.toThrow(RECORDING_CANCELLED);
    expect(cancelled.hooks.abort).toHaveBeenCalledTimes(1);

    const stopping = session();
    const stop = stopping.session.stop();
    stopping.session.cancel();
    await expect(stop).rejects.toThrow(RECORDING_CANCELLED);
    stopping.finished.resolve("late");
    expect(stopping.hooks.abort).toHaveBeenCalledTimes(1);
  });

  test("stop when done fails with 'Recording is not active'", async () => {
    const { session: s, finished } = session();
    finished.resolve("clip");
    await s.stop();
    await expect(s.stop()).rejects.toThrow(RECORDING_NOT_ACTIVE);
    s.cancel(); // nothing left to cancel
  });

  test("the time limit stops the recording and hands over the result", async () => {
    vi.useFakeTimers();
    const { session: s, hooks, finished } = session(30_000);
    finished.resolve("clip");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(hooks.onAutoStop).toHaveBeenCalledWith("clip");
    expect(s.isActive()).toBe(false);
  });
});

describe("the recorder", () => {
  afterEach(() => vi.unstubAllGlobals());

  test("a constructor that throws with a type is retried without one", () => {
    const made: (MediaRecorderOptions | undefined)[] = [];
    vi.stubGlobal(
      "MediaRecorder",
      class {
        constructor(_stream: MediaStream, options?: MediaRecorderOptions) {
          made.push(options);
          if (options?.mimeType) throw new DOMException("unsupported", "NotSupportedError");
        }
      },
    );
    expect(createRecorder({} as MediaStream, "video/mp4")).toBeTruthy();
    expect(made).toEqual([{ mimeType: "video/mp4" }, undefined]);
  });

  test("the first supported type is chosen, none when nothing is", () => {
    const supported = new Set(["video/webm;codecs=vp8,opus", "video/webm"]);
    vi.stubGlobal("MediaRecorder", { isTypeSupported: (type: string) => supported.has(type) });
    expect(pickRecorderMimeType()).toBe("video/webm;codecs=vp8,opus");
    supported.clear();
    expect(pickRecorderMimeType()).toBeUndefined();
  });
});
