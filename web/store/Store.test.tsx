import { fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { freshStore } from "../test/jotai";
import { ToastContainer } from "../shell/toasts";
import { resetExtensionsStorage } from "./extensions";
import { Store } from "./Store";
import { resetExtensionsCache } from "./useExtensions";

// The built-in extensions, outside the app's window; their catalogues answer from a stubbed fetch.
let requests: string[];
beforeEach(() => {
  localStorage.clear();
  resetExtensionsStorage();
  resetExtensionsCache();
  requests = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      requests.push(url);
      if (url.includes("/from-the-authors/")) return Response.json({ books: [] });
      return Response.json({
        books: [
          { id: "b1", title: "Emma", authors: ["Jane Austen"], description: "A comedy of manners.", language: "en", tags: ["Fiction"] },
          { id: "b2", title: "Nameless" },
        ],
        hasMore: false,
      });
    }),
  );
});

describe("the Store", () => {
  it("lists each catalogue with its sort, hides the empty authors' catalogue, and offers downloads only in the app", async () => {
    const { wrapper } = freshStore();
    render(
      <>
        <Store />
        <ToastContainer />
      </>,
      { wrapper },
    );
    const card = await screen.findByRole("button", { name: "View details for Emma" }, { timeout: 10_000 });
    expect(screen.getByText("Unknown author")).toBeInTheDocument();
    expect(screen.getByRole("combobox", { name: "Sort Standard Ebooks" })).toHaveValue("newest");
    expect(screen.queryByRole("heading", { name: "From the authors" })).not.toBeInTheDocument();
    expect(requests[0]).toMatch(/\/extensions\/standard-ebooks\/catalog\/book\/standard-ebooks\/skip=0&limit=24&sort=newest\.json$/);

    fireEvent.click(card);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("EN · EPUB")).toBeInTheDocument();
    expect(within(dialog).getByText("About this book")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "Add to Library" }));
    expect(await screen.findByText("Downloads are available in the Ovrel app shell", {}, { timeout: 10_000 })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });
});
