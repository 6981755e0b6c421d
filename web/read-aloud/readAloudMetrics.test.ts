import { describe, expect, it } from "vitest";
import { NO_TEXT_ERROR, ReadAloudMetrics, readAloudSetup } from "./readAloudMetrics";

const downloaded = readAloudSetup({ engine: "downloaded", modelId: "korvex_en_35m", playbackRate: 1.5, speakerId: 1, renderSpeeds: { korvex_en_35m: 0.4567 } });
const setupProps = { engine: "downloaded", model: "korvex_en_35m", playbackRate: 1.5, speaker: 1, renderSpeed: 0.46 };

/** Feeds a script of [ms, status, error?] and returns the events sent. */
function run(script: [number, string, (string | null)?][], metrics?: (m: ReadAloudMetrics) => void) {
  const events: [string, Record<string, unknown>][] = [];
  const m = new ReadAloudMetrics((name, properties) => events.push([name, properties]));
  for (const [ms, status, error = null] of script) {
    if (status === "close") m.close(downloaded, ms);
    else if (status.startsWith("note:")) m.noteEndReason(status.slice(5));
    else m.update(status, error, downloaded, ms);
    metrics?.(m);
  }
  return events;
}

describe("read-aloud metrics", () => {
  it("reports the wait for the first audio and what played", () => {
    const events = run([
      [0, "buffering"],
      [1240, "playing"],
      [11_240, "idle"],
    ]);
    expect(events).toEqual([
      ["read_aloud_first_audio", { waitSeconds: 1.2, ...setupProps }],
      ["read_aloud_stopped", { reason: "stopped", resumed: false, gotAudio: true, waitSeconds: 1.2, playedSeconds: 10, stalls: 0, stallSeconds: 0, ...setupProps }],
    ]);
  });

  it.each([
    [499, 0],
    [500, 1],
  ])("counts a %i ms buffering gap after the first audio as %i stalls", (gap, stalls) => {
    const events = run([
      [0, "playing"],
      [1000, "buffering"],
      [1000 + gap, "playing"],
      [3000, "idle"],
    ]);
    expect(events[1][1]).toMatchObject({ stalls, waitSeconds: 0 });
  });

  it("ends an attempt at a pause and marks the next one resumed", () => {
    const events = run([
      [0, "playing"],
      [5000, "paused"],
      [9000, "playing"],
      [12_000, "idle"],
    ]);
    expect(events.map(([name, p]) => [name, p.reason, p.resumed])).toEqual([
      ["read_aloud_first_audio", undefined, undefined],
      ["read_aloud_stopped", "paused", false],
      ["read_aloud_stopped", "stopped", true],
    ]);
  });

  it.each([
    ["no text", [[0, "buffering"], [300, "buffering", NO_TEXT_ERROR], [700, "idle", NO_TEXT_ERROR]], { reason: "no_text", gotAudio: false, waitSeconds: 0.7 }],
    ["an error, even with a noted reason", [[0, "playing"], [100, "note:book_closed"], [200, "playing", "Models not downloaded"], [300, "idle", "Models not downloaded"]], { reason: "error" }],
    ["a noted reason", [[0, "playing"], [100, "note:book_closed"], [300, "idle"]], { reason: "book_closed" }],
    ["a reason noted while idle", [[0, "note:finished"], [10, "playing"], [300, "idle"]], { reason: "stopped" }],
  ] as const)("ends with %s", (_name, script, expected) => {
    const events = run(script as unknown as [number, string, (string | null)?][]);
    expect(events.at(-1)?.[1]).toMatchObject(expected);
  });

  it("ends as app_closed when the page hides and ignores changes until idle", () => {
    const events = run([
      [0, "playing"],
      [2000, "close"],
      [2500, "buffering"],
      [3000, "playing"],
      [4000, "idle"],
      [5000, "buffering"],
    ]);
    expect(events.map(([name, p]) => [name, p.reason])).toEqual([
      ["read_aloud_first_audio", undefined],
      ["read_aloud_stopped", "app_closed"],
    ]);
    // after idle a new attempt starts
    expect(run([[0, "playing"], [1, "close"], [2, "idle"], [3, "playing"]]).filter(([n]) => n === "read_aloud_first_audio")).toHaveLength(2);
  });

  it("sends the system voice as the platform model without speaker or speed", () => {
    expect(readAloudSetup({ engine: "native", modelId: "korvex_en_35m", playbackRate: 1, speakerId: 0, renderSpeeds: { korvex_en_35m: 1 } })).toEqual({
      engine: "native",
      model: "platform",
      playbackRate: 1,
    });
    expect(readAloudSetup({ engine: "downloaded", modelId: "nope", playbackRate: 1, renderSpeeds: {} })).toEqual({
      engine: "downloaded",
      model: "korvex_en_35m",
      playbackRate: 1,
      speaker: undefined,
      renderSpeed: undefined,
    });
  });
});
