import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { ReadingHistoryProvider } from "../history/ReadingHistoryProvider";
import { HomeView } from "./HomeView";
import { ImportEbookButton } from "./ImportEbookButton";
import { LibraryView } from "./LibraryView";
import type { LibraryBook, LibrarySort } from "./libraryModel";

// Parsing and rendering can be slow on a busy machine; waits are for conditions, not durations.
vi.setConfig({ testTimeout: 30_000 });

const book = (id: string, title: string, fields: Partial<LibraryBook> = {}): LibraryBook => ({
  id,
  source: "local",
  title,
  author: "Someone",
  coverUrl: null,
  addedAt: 0,
  filename: id,
  ...fields,
});

function Library({ books, loadingBookId = null, deletingBookId = null }: { books: LibraryBook[]; loadingBookId?: string | null; deletingBookId?: string | null }) {
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<LibrarySort>("recent");
  return (
    <LibraryView
      books={books}
      query={query}
      sort={sort}
      focusSearchRequest={0}
      loadingBookId={loadingBookId}
      deletingBookId={deletingBookId}
      onQueryChange={setQuery}
      onSortChange={setSort}
      onOpen={() => {}}
      onDelete={() => {}}
      onImport={() => {}}
    />
  );
}

describe("the library view", () => {
  it.each([
    [[book("a", "Alpha")], "1 book"],
    [[book("a", "Alpha"), book("b", "Beta")], "2 books"],
  ])("counts %#", (books, text) => {
    render(<Library books={books} />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("says when a search matches nothing, and clears it", () => {
    render(<Library books={[book("a", "Alpha"), book("b", "Beta")]} />);
    fireEvent.change(screen.getByLabelText("Search your library"), { target: { value: "zeta" } });
    expect(screen.getByRole("heading", { name: "No books match “zeta”." })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(screen.getByRole("button", { name: "Open Alpha" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Open Beta" })).toBeInTheDocument();
    expect(screen.getByLabelText("Sort by")).toHaveValue("recent");
  });

  it("shows the spinner of the book being opened and the disabled removal of the one being removed", () => {
    render(<Library books={[book("a", "Alpha", { coverUrl: "blob:x" }), book("b", "Beta")]} loadingBookId="a" deletingBookId="b" />);
    expect(screen.getByRole("status", { name: "Opening book" })).toBeInTheDocument();
    expect(screen.queryByAltText("Cover of Alpha")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "More actions for Beta" }));
    expect(screen.getByRole("menuitem", { name: "Removing…" })).toBeDisabled();
  });

  it("shows only the empty-library panel when there are no books", () => {
    const onImport = vi.fn();
    render(<LibraryView books={[]} query="" sort="recent" focusSearchRequest={0} loadingBookId={null} deletingBookId={null} onQueryChange={() => {}} onSortChange={() => {}} onOpen={() => {}} onDelete={() => {}} onImport={onImport} />);
    expect(screen.getByRole("heading", { name: "Bring your books with you." })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Import a book" }));
    expect(onImport).toHaveBeenCalled();
  });
});

describe("the home view", () => {
  const home = (books: LibraryBook[], onOpen = vi.fn(), onDelete = vi.fn()) =>
    render(
      <ReadingHistoryProvider>
        <HomeView books={books} loadingBookId={null} deletingBookId={null} onOpen={onOpen} onDelete={onDelete} onImport={() => {}} onShowLibrary={() => {}} />
      </ReadingHistoryProvider>,
    );

  it("has no Continue Reading without a book in progress", () => {
    home([book("a", "Alpha")]);
    expect(screen.queryByText("Continue Reading")).toBeNull();
    expect(screen.getByText("Recently Added")).toBeInTheDocument();
    expect(screen.getByText("Your Library")).toBeInTheDocument();
  });

  it("resumes a book in progress and removes one from its menu", () => {
    const onOpen = vi.fn();
    const onDelete = vi.fn();
    const alpha = book("a", "Alpha", { location: "0" });
    home([alpha], onOpen, onDelete);
    fireEvent.click(screen.getByRole("button", { name: "Resume Alpha" }));
    expect(onOpen).toHaveBeenCalledWith(alpha);
    fireEvent.click(screen.getAllByRole("button", { name: "More actions for Alpha" })[0]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove from library" }));
    expect(onDelete).toHaveBeenCalledWith(alpha);
  });
});

it.each([
  [true, "Back", "close"],
  [false, "Import", "pick"],
])("the reader's import button with an open book %s reads %s", (hasOpenBook, label, action) => {
  const onFileSelect = vi.fn();
  const onCloseEpub = vi.fn();
  render(<ImportEbookButton hasOpenBook={hasOpenBook} onFileSelect={onFileSelect} onCloseEpub={onCloseEpub} />);
  fireEvent.click(screen.getByRole("button", { name: label }));
  expect((action === "close" ? onCloseEpub : onFileSelect).mock.calls).toHaveLength(1);
});
