import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { freshStore } from "../test/jotai";

const backend = vi.hoisted(() => ({
  installed: new Set<string>(),
  previewFails: null as unknown,
  calls: [] as { command: string; args: Record<string, unknown> }[],
  sources: [] as string[],
  refuseDownload: null as null | ((reason: unknown) => void),
}));

vi.mock("../shell/commands", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../shell/commands")>()),
  invoke: vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    backend.calls.push({ command, args });
    if (command === "check_tts_models") {
      if (args.modelId === "kitten_mini_en_v0_8") throw "unreadable";
      return backend.installed.has(String(args.modelId));
    }
    if (command === "render_tts_preview") {
      if (backend.previewFails !== null) throw backend.previewFails;
      return "UklGRg==";
    }
    if (command === "download_tts_models") {
      return new Promise((_, reject) => {
        backend.refuseDownload = reject;
      });
    }
    throw new Error(`unexpected ${command}`);
  }),
}));

const { ttsRenderSpeedAtom, ttsDownloadProgressAtom, isTtsModelDownloadActiveAtom } = await import("./atoms");
const { ttsModelIdAtom, ttsPlaybackRateAtom, TTS_SETTINGS_STORAGE_KEY } = await import("./settings");
const { useKeepDownloadedTtsModel, useTtsVoicePreview } = await import("./voicePreview");
const { TtsControlsContent } = await import("./TtsControls");
const { VoiceTray } = await import("./VoiceTray");
const { ToastContainer } = await import("../shell/toasts");

beforeEach(() => {
  backend.installed = new Set();
  backend.previewFails = null;
  backend.calls = [];
  backend.sources = [];
  backend.refuseDownload = null;
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(async function (this: HTMLMediaElement) {
    backend.sources.push(this.src);
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
});

const previews = () => backend.calls.filter((call) => call.command === "render_tts_preview").map((call) => call.args);

describe("voice samples", () => {
  it("plays the rendered WAV; a second press stops it, another voice replaces it", async () => {
    const { wrapper } = freshStore();
    const { result } = renderHook(() => useTtsVoicePreview(), { wrapper });
    await act(() => result.current.previewVoice({ modelId: "korvex_en_35m", speakerId: 1 }));
    expect(previews()).toEqual([{ text: "The library was quiet except for the turning of a single page.", sid: 1, modelId: "korvex_en_35m" }]);
    expect(backend.sources).toEqual(["data:audio/wav;base64,UklGRg=="]);
    expect(result.current.playingSpeakerId).toBe(1);

    await act(() => result.current.previewVoice({ modelId: "korvex_en_35m", speakerId: 1 }));
    expect(result.current.playingSpeakerId).toBeNull();
    expect(previews()).toHaveLength(1);

    await act(() => result.current.previewVoice({ modelId: "korvex_en_35m", speakerId: 1 }));
    await act(() => result.current.previewVoice({ modelId: "korvex_en_35m", speakerId: 0 }));
    expect(result.current.playingSpeakerId).toBe(0);
    expect(previews()).toHaveLength(3);
  });

  it.each([
    ["Models not downloaded: korvex_en_35m", "Download the selected voice model before previewing voices"],
    [new Error("Models not downloaded"), "Failed to preview voice"],
    ["engine failed", "Failed to preview voice"],
  ])("a failure %j shows %s", async (failure, toast) => {
    backend.previewFails = failure;
    const { wrapper } = freshStore();
    const { result } = renderHook(() => useTtsVoicePreview(), { wrapper });
    render(<ToastContainer />, { wrapper });
    await act(() => result.current.previewVoice({ modelId: "korvex_en_35m", speakerId: 0 }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(toast));
    expect(result.current.loadingSpeakerId).toBeNull();
  });
});

describe("adopting an installed model", () => {
  it.each([
    [["supertonic_3_int8"], "supertonic_3_int8"],
    [["korvex_en_35m", "supertonic_3_int8"], "korvex_en_35m"],
    [[], null],
  ])("with %j installed saves %s", async (installed, saved) => {
    backend.installed = new Set(installed);
    const { wrapper } = freshStore();
    renderHook(() => useKeepDownloadedTtsModel(), { wrapper });
    // Every model is asked about until one is found (a failing check counts as "not installed").
    await waitFor(() => expect(backend.calls.length).toBe(saved ? 1 + ["korvex_en_35m", "supertonic_3_int8"].indexOf(saved) : 3));
    await act(async () => {});
    const stored = localStorage.getItem(TTS_SETTINGS_STORAGE_KEY);
    expect(stored === null ? null : JSON.parse(stored).modelId).toBe(saved);
  });

  it("leaves a chosen model alone", async () => {
    localStorage.setItem(TTS_SETTINGS_STORAGE_KEY, '{"modelId":"kitten_mini_en_v0_8"}');
    const { wrapper } = freshStore();
    renderHook(() => useKeepDownloadedTtsModel(), { wrapper });
    await act(async () => {});
    expect(backend.calls).toEqual([]);
  });
});

describe("the speed control", () => {
  it.each<[number | undefined, number, string[], string | null]>([
    [undefined, 1, [], null],
    [0.6, 1, ["1.5x", "1.75x", "2x"], "This device can read this voice at up to 1.25x."],
    [0.6, 2, ["1.5x", "1.75x"], "This device can read this voice at up to 1.25x."],
    [0.9, 1, ["1.25x", "1.5x", "1.75x", "2x"], "This device can't read this voice faster than 1x."],
  ])("render speed %s at %sx disables %j", (speed, rate, disabled, note) => {
    const { store, wrapper } = freshStore();
    store.set(ttsRenderSpeedAtom, speed === undefined ? {} : { korvex_en_35m: speed });
    store.set(ttsPlaybackRateAtom, rate);
    render(<TtsControlsContent onClose={() => {}} />, { wrapper });
    const radios = screen.getAllByRole("radio").filter((radio) => radio.closest('[aria-label="Reading speed"]'));
    expect(radios.filter((radio) => (radio as HTMLButtonElement).disabled).map((radio) => radio.textContent)).toEqual(disabled);
    expect(screen.queryByText(/This device can/)?.textContent ?? null).toBe(note);
    if (note) expect(screen.getByText("Kitten voices may read faster here.")).toBeInTheDocument();
  });
});

describe("the voice tray", () => {
  const renderTray = () => {
    const { store, wrapper } = freshStore();
    render(<VoiceTray open onClose={() => {}} engine="downloaded" onEngineChange={() => {}} device="computer" />, { wrapper });
    return store;
  };

  it("offers samples once the model is ready", async () => {
    backend.installed = new Set(["korvex_en_35m"]);
    renderTray();
    await waitFor(() => expect(screen.getByText("Ready, works offline")).toBeInTheDocument());
    fireEvent.click(screen.getByRole("button", { name: "Play a sample of Owen" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Stop Owen" })).toBeInTheDocument());
    expect(backend.sources).toEqual(["data:audio/wav;base64,UklGRg=="]);
  });

  it("follows a download: progress, then a stop that offers a retry", async () => {
    const store = renderTray();
    await waitFor(() => expect(screen.getByRole("button", { name: "Download" })).toBeInTheDocument());
    expect(screen.getByText("Not downloaded")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Play a sample of Nora" })).toBeDisabled();

    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    act(() => store.set(ttsDownloadProgressAtom, { file: "tokenizer.model", downloaded: 1, total: 4, percent: 25.4, status: "downloading" }));
    expect(screen.getByText("Downloading")).toBeInTheDocument();
    expect(screen.getByText("25%")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Kitten" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled();

    act(() => store.set(ttsDownloadProgressAtom, { file: "all", downloaded: 1, total: 4, percent: 25, status: "cancelled" }));
    act(() => store.set(ttsModelIdAtom, "korvex_en_35m"));
    // The frame clears the running flag on the final event.
    act(() => store.set(isTtsModelDownloadActiveAtom, false));
    // The model is checked again once the download has ended: Retry waits for that.
    expect(screen.getByText("Download cancelled.")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole("button", { name: "Retry" })).toBeEnabled());
  });

  // The back end sends its final event before it answers, but the page may see
  // them in either order; the tray keeps the command's own message.
  it.each(["event first", "answer first"])("a refused download shows the back end's message (%s)", async (order) => {
    const refusal = "This build has no published checksums for the Korvex voice, so it cannot be downloaded.";
    const store = renderTray();
    await waitFor(() => expect(screen.getByRole("button", { name: "Download" })).toBeInTheDocument());
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await waitFor(() => expect(backend.refuseDownload).not.toBeNull());
    const finalEvent = () =>
      act(() => {
        store.set(ttsDownloadProgressAtom, { file: "all", downloaded: 0, total: 0, percent: 0, status: "error" });
        store.set(isTtsModelDownloadActiveAtom, false);
      });
    const answer = () => act(async () => backend.refuseDownload!(refusal));
    if (order === "event first") {
      finalEvent();
      await answer();
    } else {
      await answer();
      finalEvent();
    }
    await waitFor(() => expect(screen.getByRole("button", { name: "Retry" })).toBeEnabled());
    expect(screen.getByText(refusal)).toBeInTheDocument();
    expect(screen.getByText("Download failed")).toBeInTheDocument();
  });

  it("a failed download by event shows Download failed with Retry", async () => {
    const store = renderTray();
    await waitFor(() => expect(screen.getByRole("button", { name: "Download" })).toBeInTheDocument());
    act(() => store.set(ttsDownloadProgressAtom, { file: "all", downloaded: 0, total: 0, percent: 0, status: "error" }));
    await waitFor(() => expect(screen.getAllByText("Download failed").length).toBeGreaterThan(0));
    expect(screen.getByRole("button", { name: "Retry" })).toBeEnabled();
  });
});
