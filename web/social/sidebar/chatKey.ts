// Which chat a book belongs to. Readers of one edition share a chat, whatever
// file they opened: the key is the package's unique identifier when the book
// has one, and the library's id of the open book otherwise.
import { useAtomValue } from "jotai";
import { currentBookIdAtom, foliateViewAtom } from "../../reader/atoms";
import type { FoliateView } from "../../reader/foliate";

export function bookChatKey(view: FoliateView | undefined, bookId: string | undefined): string | undefined {
  const identifier = (view?.book?.metadata as { identifier?: unknown } | undefined)?.identifier;
  if (typeof identifier === "string" && identifier.trim() !== "") return identifier;
  return bookId || undefined;
}

export function useBookChatKey(): string | undefined {
  return bookChatKey(useAtomValue(foliateViewAtom), useAtomValue(currentBookIdAtom));
}
