import { describe, expect, it } from "vitest";
import type { TtsDownloadProgress } from "./atoms";
import { formatMegabytes, formatPercent, getModelDownloadUi, getProgressLabel, type TtsModelDownloadStatus } from "./downloadUi";

const event = (status: string, percent = 40): TtsDownloadProgress => ({ file: "model", downloaded: 1, total: 2, percent, status });

describe("getProgressLabel", () => {
  it.each([
    [null, null],
    [event("downloading"), "Downloading"],
    [event("extracting"), "Extracting"],
    [event("ready"), "Ready"],
    [event("cancelled"), "Cancelled"],
    [event("error"), "Error"],
    [event("verifying"), "verifying"],
  ])("%j → %s", (progress, label) => expect(getProgressLabel(progress)).toBe(label));
});

describe("getModelDownloadUi", () => {
  // title, description, busy, ready, progress shown, stop, start, start label
  it.each<[string, TtsModelDownloadStatus, TtsDownloadProgress | null, string | null, boolean, unknown[]]>([
    ["idle, nothing known", "idle", null, null, false, [null, null, false, false, false, false, false, "Retry"]],
    ["checking", "checking", null, null, false, ["Checking model", null, true, false, false, false, false, "Retry"]],
    ["missing", "missing", null, null, false, ["Not downloaded", null, false, false, false, false, true, "Download"]],
    ["starting", "starting", null, null, true, ["Starting download", null, true, false, false, false, false, "Retry"]],
    ["downloading", "idle", event("downloading"), null, true, ["Downloading", null, true, false, true, true, false, "Retry"]],
    ["extracting", "idle", event("extracting"), null, true, ["Extracting", null, true, false, true, true, false, "Retry"]],
    ["ready", "ready", event("ready", 100), "stale", false, ["Ready", null, false, true, false, false, false, "Retry"]],
    ["ready while another runs", "ready", event("downloading"), null, true, ["Downloading", null, true, false, true, true, false, "Retry"]],
    ["stopped", "idle", event("cancelled"), null, false, ["Cancelled", "Download cancelled.", false, false, false, false, true, "Retry"]],
    ["failed by event", "error", event("error"), "Download failed", false, ["Download failed", "Download failed", false, false, false, false, true, "Retry"]],
    [
      "failed before any event",
      "error",
      null,
      "Failed to create models folder",
      false,
      ["Download failed", "Failed to create models folder", false, false, false, false, true, "Retry"],
    ],
  ])("%s", (_, status, progress, error, isActive, expected) => {
    const ui = getModelDownloadUi({ status, progress, error, isActive });
    expect([ui.title, ui.description, ui.isBusy, ui.isReady, ui.showProgress, ui.canStop, ui.canStart, ui.startLabel]).toEqual(expected);
  });
});

describe("download figures", () => {
  it("shows megabytes with one decimal and whole percents", () => {
    expect(formatMegabytes(83_228_055)).toBe("79.4 MB");
    expect(formatMegabytes(0)).toBe("0.0 MB");
    expect([formatPercent(0), formatPercent(49.6), formatPercent(100)]).toEqual(["0%", "50%", "100%"]);
  });
});
