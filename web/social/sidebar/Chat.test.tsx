import { act, fireEvent, render, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { db, memoryControl } from "../../account/db";
import { currentBookIdAtom, foliateViewAtom } from "../../reader/atoms";
import type { FoliateView } from "../../reader/foliate";
import { isOnlineAtom } from "../../shell/connectivity";
import { toastsAtom } from "../../shell/toasts";
import { freshStore } from "../../test/jotai";
import { Chat } from "./Chat";

async function signIn(email = "reader@example.com") {
  await db.auth.sendMagicCode({ email });
  return (await db.auth.signInWithMagicCode({ email, code: memoryControl()!.lastCode(email)! })).user;
}

const viewOf = (identifier?: string) => ({ book: { metadata: { title: "Moby Dick", identifier } } }) as unknown as FoliateView;

/** One reader's window: its own atoms, the shared cloud database. */
function openChat({ bookId = "book-1", identifier, online = true }: { bookId?: string; identifier?: string; online?: boolean } = {}) {
  const { store, wrapper } = freshStore();
  store.set(currentBookIdAtom, bookId);
  store.set(foliateViewAtom, viewOf(identifier));
  store.set(isOnlineAtom, online);
  const onLocationChange = vi.fn();
  const { container } = render(<Chat hasOpenBook onLocationChange={onLocationChange} />, { wrapper });
  const ui = within(container);
  const input = () => ui.getByPlaceholderText("Message readers...") as HTMLInputElement;
  const send = async (text: string) => {
    fireEvent.change(input(), { target: { value: text } });
    await act(async () => fireEvent.click(ui.getByRole("button", { name: "Send" })));
  };
  const toasts = () => store.get(toastsAtom).map((toast) => `${toast.type}: ${toast.message}`);
  return { ui, input, send, toasts, onLocationChange };
}

const messages = () => memoryControl()!.rows("bookChatMessages");

afterEach(() => memoryControl()!.reset());

describe("the book chat", () => {
  test("asks to sign in while signed out", () => {
    const { ui } = openChat();
    expect(ui.getByText("Sign in to view and join new chats.")).toBeInTheDocument();
  });

  test("two files of one edition share one chat, live", async () => {
    const user = await signIn();
    const first = openChat({ bookId: "moby-epub3", identifier: "urn:isbn:9780142437247" });
    const second = openChat({ bookId: "moby-kobo", identifier: "urn:isbn:9780142437247" });
    await first.send("Call me Ishmael");

    expect(second.ui.getByText("Call me Ishmael")).toBeInTheDocument();
    const [row] = messages();
    expect(row).toMatchObject({ bookId: "urn:isbn:9780142437247", userId: user.id, message: "Call me Ishmael" });
    expect(row.timestamp).toBe(new Date().toDateString());
    expect(memoryControl()!.linked("bookChatMessages", row.id, "author")).toEqual([user.id]);
    expect(first.input()).toHaveValue("");
  });

  test("a book without a package identifier chats under its library id, alone", async () => {
    await signIn();
    const own = openChat({ bookId: "book-a" });
    const other = openChat({ bookId: "book-b" });
    await own.send("only here");
    expect(messages().map((row) => row.bookId)).toEqual(["book-a"]);
    expect(own.ui.getByText("only here")).toBeInTheDocument();
    expect(other.ui.queryByText("only here")).toBeNull();
  });

  test.each(["", "   ", "\t \n"])("a blank message (%j) sends nothing", async (text) => {
    await signIn();
    const chat = openChat();
    await chat.send(text);
    expect(messages()).toEqual([]);
  });

  test("keeps the spaces around a message as typed", async () => {
    await signIn();
    await openChat().send("  two spaces each side  ");
    expect(messages().map((row) => row.message)).toEqual(["  two spaces each side  "]);
  });

  test("offline, Send is disabled and Enter sends nothing", async () => {
    await signIn();
    const chat = openChat({ online: false });
    expect(chat.ui.getByRole("button", { name: "Send" })).toBeDisabled();
    fireEvent.change(chat.input(), { target: { value: "hello" } });
    await act(async () => fireEvent.submit(chat.input()));
    expect(messages()).toEqual([]);
    expect(chat.input()).toHaveValue("hello");
  });

  test("a failed send keeps the typed text and says so", async () => {
    await signIn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(db, "transact").mockRejectedValueOnce(new Error("permission denied"));
    const chat = openChat();
    await chat.send("lost words");
    expect(chat.input()).toHaveValue("lost words");
    expect(chat.toasts()).toEqual(["error: Couldn't send your message"]);
  });

  test("a message with markup shows as text and makes no element", async () => {
    const hostile = '<img src=x onerror="window.__chatInjected=1"><b>bold</b>';
    await signIn();
    const chat = openChat();
    await chat.send(hostile);
    expect(chat.ui.getByText(hostile)).toBeInTheDocument();
    expect(document.querySelector("img, b")).toBeNull();
  });

  test("a message with a position takes the book there", async () => {
    const user = await signIn();
    await db.transact(
      db.tx.bookChatMessages[db.id()].update({
        bookId: "book-1",
        userId: user.id,
        message: "look at this",
        timestamp: "Tue Dec 15 2026",
        bookLocation: "epubcfi(/6/4!/4/2/1:0)",
      }),
    );
    const chat = openChat();
    fireEvent.click(chat.ui.getByRole("button", { name: /look at this/ }));
    expect(chat.onLocationChange).toHaveBeenCalledWith("epubcfi(/6/4!/4/2/1:0)");
    expect(chat.ui.getByText("Tue Dec 15 2026")).toBeInTheDocument();
    expect(chat.ui.getByText("R")).toBeInTheDocument();
  });
});
