import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { db, memoryControl } from "../../account/db";
import { currentBookIdAtom, foliateViewAtom } from "../../reader/atoms";
import type { FoliateView } from "../../reader/foliate";
import { toastsAtom } from "../../shell/toasts";
import { freshStore } from "../../test/jotai";
import { drawFlash, FLASH_MS } from "./artifactFlash";
import { BookArtifactsList } from "./BookArtifactsList";

const BOOK = "0b9c7d36-5c1e-4c53-9f4e-2a0d1d7c2e11";

/** A book view that records its annotations and draws through "draw-annotation" as the real one does. */
function fakeView() {
  const view = new EventTarget() as EventTarget & Record<string, unknown>;
  const drawn: unknown[] = [];
  view.addAnnotation = vi.fn(async (annotation: unknown) => {
    view.dispatchEvent(
      new CustomEvent("draw-annotation", { detail: { annotation, draw: (drawer: unknown) => drawn.push(drawer) } }),
    );
  });
  view.deleteAnnotation = vi.fn(async () => {});
  return { view: view as unknown as FoliateView, add: view.addAnnotation as ReturnType<typeof vi.fn>, remove: view.deleteAnnotation as ReturnType<typeof vi.fn>, drawn };
}

async function signedInWithBook() {
  const email = "reader@example.com";
  await db.auth.sendMagicCode({ email });
  const { user } = await db.auth.signInWithMagicCode({ email, code: memoryControl()!.lastCode(email)! });
  await db.transact(
    db.tx.books[BOOK].update({
      fileHash: "h",
      key: "urn:test:book",
      originalFilename: "book.epub",
      storagePath: `${user.id}/books/${BOOK}/book.epub`,
      title: "Book",
      uploadedAt: "2026-12-15T10:00:00Z",
      userId: user.id,
    }),
  );
  return user;
}

async function addArtifact(userId: string, fields: Record<string, string>) {
  const id = db.id();
  await db.transact(
    db.tx.bookArtifacts[id]
      .update({ bookId: BOOK, type: "text", content: "", timestamp: "2026-12-15T10:00:00Z", userId, ...fields })
      .link({ book: BOOK }),
  );
  return id;
}

function openList() {
  const { store, wrapper } = freshStore();
  const fake = fakeView();
  store.set(currentBookIdAtom, BOOK);
  store.set(foliateViewAtom, fake.view);
  const onLocationChange = vi.fn();
  render(<BookArtifactsList hasOpenBook onLocationChange={onLocationChange} />, { wrapper });
  const toasts = () => store.get(toastsAtom).map((toast) => `${toast.type}: ${toast.message}`);
  return { ...fake, onLocationChange, toasts };
}

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
afterEach(() => {
  vi.useRealTimers();
  memoryControl()!.reset();
});

describe("the artifacts list", () => {
  test("asks to sign in while signed out", () => {
    openList();
    expect(screen.getByText("Sign in to view and create artifacts for your books.")).toBeInTheDocument();
  });

  test("an empty list explains how artifacts are made", async () => {
    await signedInWithBook();
    openList();
    expect(screen.getByText("No artifacts created yet. Highlight some text and right click.")).toBeInTheDocument();
  });

  test("shows cards newest first, each content by its type, and collapses them", async () => {
    const user = await signedInWithBook();
    await addArtifact(user.id, { type: "text", selection: "first passage", content: "a note" });
    await addArtifact(user.id, { type: "code", selection: "second passage", content: "print(1)" });
    await addArtifact(user.id, { type: "image", selection: "third passage", content: "https://img.invalid/a.png" });
    openList();
    const cards = screen.getAllByRole("listitem");
    expect(cards.map((card) => within(card).getAllByRole("button")[0].textContent)).toEqual([
      "third passage",
      "second passage",
      "first passage",
    ]);
    expect(screen.getByAltText("Artifact")).toHaveAttribute("src", "https://img.invalid/a.png");
    expect(screen.getByText("print(1)").tagName).toBe("PRE");
    fireEvent.click(screen.getByRole("button", { name: "first passage" }));
    expect(screen.queryByText("a note")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "first passage" }));
    expect(screen.getByText("a note")).toBeInTheDocument();
  });

  test.each(["text", "code"])("a %s artifact with markup shows it as text and makes no element", async (type) => {
    const hostile = '<img src=x onerror="window.__artifactInjected=1"><script>1</script>';
    const user = await signedInWithBook();
    await addArtifact(user.id, { type, selection: "<b>passage</b>", content: hostile });
    openList();
    expect(screen.getByText(hostile)).toBeInTheDocument();
    expect(screen.getByText("<b>passage</b>")).toBeInTheDocument();
    expect(document.querySelector("img, script, b")).toBeNull();
  });

  test("an artifact without a position shows its content but leaves the book where it is", async () => {
    const user = await signedInWithBook();
    await addArtifact(user.id, { selection: "passage", content: "nowhere in particular" });
    const list = openList();
    fireEvent.click(screen.getByText("nowhere in particular"));
    expect(list.onLocationChange).not.toHaveBeenCalled();
    expect(list.add).not.toHaveBeenCalled();
  });

  test("a click moves the book and flashes the passage for a second", async () => {
    const user = await signedInWithBook();
    await addArtifact(user.id, { selection: "passage", content: "here", cfi: "epubcfi(/6/4!/4/2,/1:0,/1:9)" });
    const list = openList();
    await act(async () => fireEvent.click(screen.getByText("here")));
    expect(list.onLocationChange).toHaveBeenCalledWith("epubcfi(/6/4!/4/2,/1:0,/1:9)");
    expect(list.add).toHaveBeenCalledWith({ value: "epubcfi(/6/4!/4/2,/1:0,/1:9)" });
    expect(list.drawn).toEqual([drawFlash]);
    act(() => vi.advanceTimersByTime(FLASH_MS - 1));
    expect(list.remove).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(list.remove).toHaveBeenCalledWith({ value: "epubcfi(/6/4!/4/2,/1:0,/1:9)" });
  });

  test("a second artifact clicked within the second removes the first flash at once", async () => {
    const user = await signedInWithBook();
    await addArtifact(user.id, { selection: "one", content: "first", cfi: "epubcfi(/6/2!/4/2/1:0)" });
    await addArtifact(user.id, { selection: "two", content: "second", cfi: "epubcfi(/6/8!/4/2/1:0)" });
    const list = openList();
    await act(async () => fireEvent.click(screen.getByText("first")));
    act(() => vi.advanceTimersByTime(300));
    await act(async () => fireEvent.click(screen.getByText("second")));
    expect(list.remove.mock.calls).toEqual([[{ value: "epubcfi(/6/2!/4/2/1:0)" }]]);
    // The first flash's timer is void: only the second goes, a second after its own click.
    act(() => vi.advanceTimersByTime(FLASH_MS - 1));
    expect(list.remove).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(1));
    expect(list.remove.mock.calls[1]).toEqual([{ value: "epubcfi(/6/8!/4/2/1:0)" }]);
  });

  test("the flash is yellow at 30 % in multiply blending over each rectangle", () => {
    const group = drawFlash([
      { left: 1, top: 2, width: 30, height: 10 },
      { left: 1, top: 14, width: 20, height: 10 },
    ]);
    expect(group.getAttribute("fill")).toBe("yellow");
    expect(group.style.opacity).toBe("0.3");
    expect(group.style.mixBlendMode).toBe("multiply");
    expect([...group.children].map((rect) => rect.getAttribute("y"))).toEqual(["2", "14"]);
  });

  test("deleting removes the row; a failure is logged and shown", async () => {
    const user = await signedInWithBook();
    await addArtifact(user.id, { selection: "keep me", content: "x" });
    await addArtifact(user.id, { selection: "drop me", content: "y" });
    const list = openList();
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Delete Artifact" })[0]));
    expect(memoryControl()!.rows("bookArtifacts").map((row) => row.selection)).toEqual(["keep me"]);
    expect(screen.queryByText("drop me")).toBeNull();

    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(db, "transact").mockRejectedValueOnce(new Error("offline"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete Artifact" })));
    expect(logged).toHaveBeenCalledWith("Failed to delete artifact:", expect.any(Error));
    expect(list.toasts()).toEqual(["error: Failed to delete artifact"]);
    expect(screen.getByText("keep me")).toBeInTheDocument();
  });
});
