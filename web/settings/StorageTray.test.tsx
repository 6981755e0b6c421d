import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { freshStore } from "../test/jotai";

const backend = vi.hoisted(() => ({
  downloaded: new Set<string>(),
  confirmAnswer: true,
  cleanupFails: false,
  calls: [] as string[],
}));

vi.mock("../shell/commands", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../shell/commands")>()),
  invoke: vi.fn(async (command: string, args: { modelId?: string } = {}) => {
    backend.calls.push(command);
    if (command === "check_tts_models") {
      if (args.modelId === "supertonic_3_int8") throw new Error("unreadable");
      return backend.downloaded.has(args.modelId ?? "");
    }
    if (command === "cleanup_all_tts_models") {
      if (backend.cleanupFails) throw "Unknown command: cleanup_all_tts_models";
      backend.downloaded.clear();
      return null;
    }
    throw new Error(`unexpected ${command}`);
  }),
}));

vi.mock("../platform/dialog", () => ({ confirm: vi.fn(async () => backend.confirmAnswer) }));

const { StorageTray } = await import("./StorageTray");
const { ToastContainer } = await import("../shell/toasts");

beforeEach(() => {
  backend.downloaded = new Set();
  backend.confirmAnswer = true;
  backend.cleanupFails = false;
  backend.calls = [];
});

function renderTray() {
  const { wrapper } = freshStore();
  return render(
    <>
      <StorageTray open onClose={() => {}} />
      <ToastContainer />
    </>,
    { wrapper },
  );
}

const sentence = () => screen.getByText(/downloaded on this|Checking downloaded voices/).closest("p")!;

describe("StorageTray", () => {
  it.each([
    [[], "No voices are downloaded on this device."],
    [["korvex_en_35m"], "Korvex is downloaded on this device."],
    [["korvex_en_35m", "kitten_mini_en_v0_8"], "Kitten and Korvex are downloaded on this device."],
    // A model whose check fails counts as not downloaded.
    [["korvex_en_35m", "kitten_mini_en_v0_8", "supertonic_3_int8"], "Kitten and Korvex are downloaded on this device."],
  ])("with %j downloaded", async (ids, text) => {
    backend.downloaded = new Set(ids);
    renderTray();
    await waitFor(() => expect(sentence()).toHaveTextContent(text));
    expect(screen.getByRole("button", { name: "Delete downloaded voices" })).toHaveProperty("disabled", ids.length === 0);
  });

  it("cancelling the confirmation changes nothing", async () => {
    backend.downloaded = new Set(["korvex_en_35m"]);
    backend.confirmAnswer = false;
    renderTray();
    await waitFor(() => expect(sentence()).toHaveTextContent("Korvex is downloaded"));
    fireEvent.click(screen.getByRole("button", { name: "Delete downloaded voices" }));
    await waitFor(() => expect(sentence()).toHaveTextContent("Korvex is downloaded"));
    expect(backend.calls).not.toContain("cleanup_all_tts_models");
  });

  it("deletes the voices and says so", async () => {
    backend.downloaded = new Set(["korvex_en_35m"]);
    renderTray();
    await waitFor(() => expect(sentence()).toHaveTextContent("Korvex is downloaded"));
    fireEvent.click(screen.getByRole("button", { name: "Delete downloaded voices" }));
    await screen.findByText("Downloaded voices deleted");
    expect(sentence()).toHaveTextContent("No voices are downloaded on this device.");
  });

  it("a failed deletion keeps the list and tells the user", async () => {
    backend.downloaded = new Set(["korvex_en_35m"]);
    backend.cleanupFails = true;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderTray();
    await waitFor(() => expect(sentence()).toHaveTextContent("Korvex is downloaded"));
    fireEvent.click(screen.getByRole("button", { name: "Delete downloaded voices" }));
    await screen.findByText("Couldn't delete the voices");
    expect(sentence()).toHaveTextContent("Korvex is downloaded on this device.");
    expect(error).toHaveBeenCalledWith("Failed to clear TTS models:", expect.anything());
  });
});
