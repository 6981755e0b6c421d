import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { freshStore } from "../test/jotai";
import { updaterService } from "../shell/updater";
import { AboutTray } from "./AboutTray";
import { ToastContainer } from "../shell/toasts";

afterEach(() => {
  updaterService.dispose();
  vi.restoreAllMocks();
});

/** The about tray over a release server that answers "no update", or fails as when offline. */
function renderTray(check: () => unknown) {
  installFakeBridge({
    commands: {
      "plugin:app|version": () => "0.1.58",
      "plugin:updater|check": async () => check(),
    },
  });
  const { wrapper } = freshStore();
  return render(
    <>
      <AboutTray open onClose={() => {}} />
      <ToastContainer />
    </>,
    { wrapper },
  );
}

describe("AboutTray's update check", () => {
  it.each([
    ["answered", true, () => null],
    ["failed (offline)", false, () => Promise.reject("error sending request")],
  ])("when the check %s, toasts Update check finished: %s", async (_, toasted, check) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderTray(check);
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Check for updates" })).toBeEnabled());
    expect(Boolean(screen.queryByText("Update check finished"))).toBe(toasted);
  });
});
