// The public chat among everyone reading the same book, live from the cloud
// database. A message that carries a position in the book takes the reader there.
import { useAtomValue } from "jotai";
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { db, type CloudRow } from "../../account/db";
import { isOnlineAtom } from "../../shell/connectivity";
import { useToast } from "../../shell/toasts";
import { useBookChatKey } from "./chatKey";

export const CHAT_SEND_FAILED_TOAST = "Couldn't send your message";

export interface SidebarAppProps {
  hasOpenBook: boolean;
  onLocationChange: (location: string) => void;
}

/** Scrolls the element's scrolling ancestor to its end, and nothing else (the frame's layers must stay put). */
function scrollToEnd(element: HTMLElement | null): void {
  for (let parent = element?.parentElement; parent; parent = parent.parentElement) {
    const { overflowY } = getComputedStyle(parent);
    if (overflowY === "auto" || overflowY === "scroll") {
      parent.scrollTop = parent.scrollHeight;
      return;
    }
  }
}

/** A side-bar app's word in place of its content: signed out, no book, loading, an error. */
export function SidebarNotice({ children }: { children: ReactNode }) {
  return <p className="sidebar-app__notice text-sm text-[var(--muted)]">{children}</p>;
}

interface ChatMessage extends CloudRow {
  message?: string;
  timestamp?: string;
  bookLocation?: string;
}

export function Chat({ hasOpenBook, onLocationChange }: SidebarAppProps) {
  const { user, isLoading: authLoading, error: authError } = db.useAuth();
  const online = useAtomValue(isOnlineAtom);
  const chatKey = useBookChatKey();
  const [draft, setDraft] = useState("");
  const { addToast } = useToast();
  const active = Boolean(user) && hasOpenBook && Boolean(chatKey);
  const messages = db.useQuery(active ? { bookChatMessages: { $: { where: { bookId: chatKey } } } } : null);
  // The newest message is in view when the chat opens and whenever one arrives.
  const end = useRef<HTMLDivElement>(null);
  const count = messages.data?.bookChatMessages?.length ?? 0;
  useEffect(() => scrollToEnd(end.current), [count]);

  if (authLoading || authError) return null;
  if (!user) return <SidebarNotice>Sign in to view and join new chats.</SidebarNotice>;
  if (!hasOpenBook || !chatKey) return <SidebarNotice>Open a book to start chatting</SidebarNotice>;

  const send = (event: FormEvent) => {
    event.preventDefault();
    const text = draft;
    if (!online || text.trim() === "") return;
    const row = db.tx.bookChatMessages[db.id()]
      .update({ userId: user.id, message: text, timestamp: new Date().toDateString(), bookId: chatKey })
      .link({ author: user.id });
    // The input empties at once, as the message shows at once; a send that
    // fails puts the text back (unless a new one is being typed) and says so.
    setDraft("");
    db.transact(row).catch((error: unknown) => {
      console.error("Failed to send chat message:", error);
      setDraft((current) => (current === "" ? text : current));
      addToast(CHAT_SEND_FAILED_TOAST, "error");
    });
  };

  const initial = user.email ? user.email[0].toUpperCase() : "?";
  const rows = (messages.data?.bookChatMessages ?? []) as ChatMessage[];
  let list;
  if (messages.isLoading) list = <SidebarNotice>Loading messages...</SidebarNotice>;
  else if (messages.error) list = <SidebarNotice>Error loading messages</SidebarNotice>;
  else
    list = (
      <ul className="flex flex-col gap-3">
        {rows.map((row) => {
          const body = (
            <>
              <span
                className="flex size-6 shrink-0 items-center justify-center rounded-full bg-[var(--primary)] text-xs font-semibold text-[var(--on-primary)]"
                aria-hidden="true"
              >
                {initial}
              </span>
              <span className="min-w-0">
                <span className="block text-xs text-[var(--muted)]">{row.timestamp}</span>
                <span className="block whitespace-pre-wrap break-words">{row.message}</span>
              </span>
            </>
          );
          const location = row.bookLocation;
          return (
            <li key={row.id}>
              {location ? (
                <button
                  type="button"
                  className="flex w-full gap-2 rounded-md text-left text-sm hover:bg-[var(--card)]"
                  onClick={() => onLocationChange(location)}
                >
                  {body}
                </button>
              ) : (
                <div className="flex gap-2 text-sm">{body}</div>
              )}
            </li>
          );
        })}
      </ul>
    );

  return (
    <section className="sidebar-chat flex min-h-full flex-col gap-3" aria-label="Chat">
      <header>
        <h2 className="text-base font-semibold">Chat</h2>
        <p className="text-xs text-[var(--muted)]">
          <span aria-hidden="true">💬</span> Chat with readers <span className="opacity-70">(public)</span>
        </p>
      </header>
      <div className="flex-1">
        {list}
        <div ref={end} />
      </div>
      <form className="sticky bottom-0 flex gap-2 bg-[var(--surface)] pt-2" onSubmit={send}>
        <input
          className="min-w-0 flex-1 rounded-md border border-[var(--border)] bg-[var(--bg)] px-2 py-1.5 text-sm"
          placeholder="Message readers..."
          aria-label="Message readers"
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
        />
        <button type="submit" className="btn btn-primary btn-sm" disabled={!online}>
          Send
        </button>
      </form>
    </section>
  );
}
