import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { freshStore } from "../test/jotai";

// The back end of these screens: whether the model is installed, and a download the test ends.
const backend = vi.hoisted(() => ({
  installed: false,
  download: null as null | { resolve: () => void; reject: (reason: unknown) => void },
  calls: [] as string[],
  play: vi.fn(async () => {}),
  tracked: [] as unknown[],
}));

vi.mock("../shell/commands", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../shell/commands")>()),
  invoke: vi.fn(async (command: string) => {
    backend.calls.push(command);
    if (command === "check_tts_models") return backend.installed;
    if (command === "download_tts_models") {
      return new Promise<void>((resolve, reject) => {
        backend.download = { resolve, reject };
      });
    }
    if (command === "cancel_tts_model_download") return null;
    throw new Error(`unexpected ${command}`);
  }),
}));
vi.mock("../account/analytics", () => ({ trackEvent: (...event: unknown[]) => backend.tracked.push(event) }));
vi.mock("./useTts", () => ({
  useTts: () => ({ play: backend.play, stop: async () => {}, getListeningTotals: () => ({}), returnToReading: async () => {} }),
}));

const atoms = await import("./atoms");
const { isOnlineAtom } = await import("../shell/connectivity");
const { toastsAtom } = await import("../shell/toasts");
const { ttsSettingsAtom } = await import("./settings");
const { visibleTextAtom } = await import("../reader/atoms");
const { TtsDownloadModal } = await import("./TtsDownloadModal");
const { TtsPlayButton } = await import("./TtsPlayButton");
const { TtsSessionProvider } = await import("./TtsSessionProvider");

beforeEach(() => {
  backend.installed = false;
  backend.download = null;
  backend.calls = [];
  backend.play.mockClear();
  backend.tracked = [];
  vi.spyOn(console, "error").mockImplementation(() => {});
});

/** The reader's play button and download dialog, with a page of text. */
function renderReader() {
  const { store, wrapper } = freshStore();
  store.set(visibleTextAtom, "It was a dark night.");
  render(
    <TtsSessionProvider>
      <TtsPlayButton />
      <TtsDownloadModal />
    </TtsSessionProvider>,
    { wrapper },
  );
  return store;
}

const dialog = () => screen.queryByRole("dialog", { name: "Downloading TTS Models" });
const event = (status: string, downloaded = 41_614_028) => ({ file: "korvex-en-35m.fp16.safetensors", downloaded, total: 83_228_055, percent: 50, status });

describe("read aloud without the model", () => {
  it("opens the download dialog, cannot close it while downloading, and starts reading once when it ends", async () => {
    const store = renderReader();
    const play = screen.getByRole("button", { name: "Read aloud" });
    await waitFor(() => expect(play).toHaveAttribute("title", "TTS models not installed"));
    fireEvent.click(play);
    expect(dialog()).not.toBeNull();
    expect(store.get(atoms.ttsPendingPlayAfterDownloadAtom)).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await waitFor(() => expect(backend.download).not.toBeNull());
    act(() => store.set(atoms.ttsDownloadProgressAtom, event("downloading")));
    expect(screen.getByText("39.7 MB / 79.4 MB")).toBeInTheDocument();
    expect(screen.getByText("50%")).toBeInTheDocument();
    for (const close of [() => fireEvent.click(screen.getByRole("button", { name: "Close" })), () => fireEvent.keyDown(window, { key: "Escape" })]) {
      close();
      expect(dialog()).not.toBeNull();
    }
    expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled();

    backend.installed = true;
    // The frame's final event and the command's answer both close the dialog.
    act(() => {
      store.set(atoms.ttsDownloadProgressAtom, event("ready"));
      store.set(atoms.isTtsModelDownloadActiveAtom, false);
      store.set(atoms.isTtsDownloadingAtom, false);
    });
    await act(async () => backend.download!.resolve());
    act(() => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(backend.play).toHaveBeenCalled());
    await act(async () => {});
    expect(backend.play).toHaveBeenCalledTimes(1);
    expect(dialog()).toBeNull();
    expect(store.get(atoms.ttsPendingPlayAfterDownloadAtom)).toBe(false);
  });

  it("a download that fails before any event leaves a dialog that shows the error, retries and closes", async () => {
    const store = renderReader();
    await waitFor(() => expect(screen.getByRole("button", { name: "Read aloud" })).toHaveAttribute("title", "TTS models not installed"));
    fireEvent.click(screen.getByRole("button", { name: "Read aloud" }));
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await waitFor(() => expect(backend.download).not.toBeNull());
    await act(async () => backend.download!.reject("Failed to create models folder: Not a directory"));

    expect(screen.getByRole("alert")).toHaveTextContent("Failed to create models folder: Not a directory");
    expect(store.get(toastsAtom).map(({ message, type }) => [message, type])).toEqual([
      ["Voice download failed: Failed to create models folder: Not a directory", "error"],
    ]);
    expect(store.get(atoms.isTtsModelDownloadActiveAtom)).toBe(false);
    expect(backend.tracked).toEqual([["read_aloud_setup_failed", { reason: "model_download" }]]);
    expect(screen.getByRole("button", { name: "Retry" })).toBeEnabled();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(dialog()).toBeNull();
    expect(store.get(atoms.ttsPendingPlayAfterDownloadAtom)).toBe(false);
    expect(backend.play).not.toHaveBeenCalled();
  });

  it.each([
    [true, "Voice download failed: Download failed: Could not connect to server"],
    [false, "Voice download failed: downloading a voice needs an internet connection."],
  ])("a download that ends in error (online: %s) closes the dialog and says why in an error toast", async (online, toast) => {
    const store = renderReader();
    store.set(isOnlineAtom, online);
    await waitFor(() => expect(screen.getByRole("button", { name: "Read aloud" })).toHaveAttribute("title", "TTS models not installed"));
    fireEvent.click(screen.getByRole("button", { name: "Read aloud" }));
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await waitFor(() => expect(backend.download).not.toBeNull());
    // The frame handles the final event first: the dialog is gone before the answer.
    act(() => {
      store.set(atoms.ttsDownloadProgressAtom, { file: "all", downloaded: 0, total: 0, percent: 0, status: "error" });
      store.set(atoms.isTtsModelDownloadActiveAtom, false);
      store.set(atoms.isTtsDownloadingAtom, false);
    });
    expect(dialog()).toBeNull();
    await act(async () => backend.download!.reject("Download failed: Could not connect to server"));
    expect(store.get(toastsAtom).map(({ message, type }) => [message, type])).toEqual([[toast, "error"]]);
    expect(backend.play).not.toHaveBeenCalled();
  });

  it("a stopped download is no failure, and reading does not start", async () => {
    const store = renderReader();
    await waitFor(() => expect(screen.getByRole("button", { name: "Read aloud" })).toHaveAttribute("title", "TTS models not installed"));
    fireEvent.click(screen.getByRole("button", { name: "Read aloud" }));
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await waitFor(() => expect(backend.download).not.toBeNull());
    act(() => store.set(atoms.ttsDownloadProgressAtom, event("downloading")));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Stopping..." })).toBeDisabled());
    act(() => {
      store.set(atoms.ttsDownloadProgressAtom, event("cancelled"));
      store.set(atoms.isTtsModelDownloadActiveAtom, false);
      store.set(atoms.isTtsDownloadingAtom, false);
      store.set(atoms.ttsPendingPlayAfterDownloadAtom, false);
    });
    await act(async () => backend.download!.reject("Download cancelled"));
    expect(backend.calls).toContain("cancel_tts_model_download");
    expect(backend.tracked).toEqual([]);
    expect(store.get(toastsAtom)).toEqual([]);
    expect(dialog()).toBeNull();
    expect(backend.play).not.toHaveBeenCalled();
  });

  it("pressing play during another download only waits for it", async () => {
    const store = renderReader();
    await waitFor(() => expect(screen.getByRole("button", { name: "Read aloud" })).toHaveAttribute("title", "TTS models not installed"));
    act(() => store.set(atoms.isTtsModelDownloadActiveAtom, true));
    fireEvent.click(screen.getByRole("button", { name: "Read aloud" }));
    expect(dialog()).toBeNull();
    backend.installed = true;
    act(() => store.set(atoms.isTtsModelDownloadActiveAtom, false));
    await waitFor(() => expect(backend.play).toHaveBeenCalledTimes(1));
  });

  it("is disabled on an empty page", () => {
    const store = renderReader();
    act(() => store.set(visibleTextAtom, "  \n"));
    expect(screen.getByRole("button", { name: "Read aloud" })).toBeDisabled();
  });
});

describe("a voice chosen just before the press", () => {
  // The settings change and the click come in one turn of the page, before the
  // button has rendered the change: the press follows the settings the player reads.
  it.each([
    { from: "downloaded", to: "native", title: "TTS models not installed", reads: true },
    { from: "native", to: "downloaded", title: "Start reading", reads: false },
  ] as const)("from $from to $to: reading starts: $reads", async ({ from, to, title, reads }) => {
    const store = renderReader();
    act(() => store.set(ttsSettingsAtom, { ...store.get(ttsSettingsAtom), engine: from }));
    const play = screen.getByRole("button", { name: "Read aloud" });
    await waitFor(() => expect(play).toHaveAttribute("title", title));
    store.set(ttsSettingsAtom, { ...store.get(ttsSettingsAtom), engine: to });
    fireEvent.click(play);
    expect(backend.play).toHaveBeenCalledTimes(reads ? 1 : 0);
    expect(dialog() === null).toBe(reads);
    expect(store.get(atoms.ttsPendingPlayAfterDownloadAtom)).toBe(!reads);
  });
});
