import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { freshStore } from "../test/jotai";
import { ToastContainer } from "../shell/toasts";
import { Extensions, extensionBadge } from "./Extensions";
import { resetExtensionsStorage } from "./extensions";
import { resetExtensionsCache } from "./useExtensions";

// Generous waits: the whole suite runs in parallel on a shared machine.
const LONG = { timeout: 10_000 };

const shelf = {
  schemaVersion: 1,
  id: "ovrel-authors",
  version: "1.0.0",
  name: "Authors Again",
  description: "Books shared directly by their authors.",
  resources: ["catalog", "download"],
  types: ["book"],
  catalogs: [{ id: "all", type: "book", name: "All" }],
};

beforeEach(() => {
  localStorage.clear();
  resetExtensionsStorage();
  resetExtensionsCache();
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => (url === "https://shelf.example/store/manifest.json" ? Response.json(shelf) : new Response("", { status: 404 }))),
  );
});

function renderPage() {
  const { wrapper } = freshStore();
  return render(
    <>
      <Extensions onBack={() => {}} />
      <ToastContainer />
    </>,
    { wrapper },
  );
}

describe("the store sources page", () => {
  it("names the sources, completes a looked-up address, and shows a duplicate as an error while keeping the preview", async () => {
    renderPage();
    const heading = screen.getByRole("heading", { level: 1 });
    await waitFor(() => expect(heading).toHaveTextContent("The Store gets books from Standard Ebooks and Ovrel."), LONG);
    const field = screen.getByPlaceholderText("Paste a link to its manifest");
    fireEvent.change(field, { target: { value: "https://shelf.example/store" } });
    fireEvent.click(screen.getByRole("button", { name: "Look it up" }));
    const add = await screen.findByRole("button", { name: "Add Authors Again" }, LONG);
    expect(field).toHaveValue("https://shelf.example/store/manifest.json");
    expect(screen.getByText("1 catalog")).toBeInTheDocument();
    vi.spyOn(console, "error").mockImplementation(() => {});
    await act(async () => fireEvent.click(add));
    expect(await screen.findByText("Ovrel is already installed", {}, LONG)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add Authors Again" })).toBeInTheDocument();
  });

  it("a failed look-up toasts its message and shows no preview", async () => {
    renderPage();
    fireEvent.change(await screen.findByPlaceholderText("Paste a link to its manifest", {}, LONG), { target: { value: "https://gone.example" } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByRole("button", { name: "Look it up" }));
    expect(await screen.findByText("Manifest returned 404", {}, LONG)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Look it up" })).toBeEnabled();
  });

  it.each([
    ["Standard Ebooks", "SE"],
    ["Ovrel", "O"],
    ["  the great   big shelf ", "TG"],
  ])("the badge of %j is %s", (name, badge) => {
    expect(extensionBadge(name)).toBe(badge);
  });
});
