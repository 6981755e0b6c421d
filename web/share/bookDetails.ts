// The open book's title, author and cover for the share dialog, from the
// read-aloud session's book and the cloud row, placeholders never winning.
import { useAtomValue } from "jotai";
import { useMemo } from "react";
import { db } from "../account/db";
import type { CloudBookRow } from "../library/cloud";
import { useTtsSession } from "../read-aloud/TtsSessionProvider";
import { currentBookIdAtom } from "../reader/atoms";
import type { BookSessionMetadata, BookSessionMetadataUpdate } from "../shell/bookSession";
import { UNTITLED } from "./cardText";

export const TITLE_FALLBACKS = ["", "Open book", "Untitled Book"];
export const AUTHOR_FALLBACKS = ["", "Unknown Author", "Return to reading"];

function meaningful(value: string | null | undefined, fallbacks: string[]): string | undefined {
  const trimmed = value?.trim();
  return trimmed !== undefined && !fallbacks.includes(trimmed) ? trimmed : undefined;
}

export interface ShareCardBook {
  title: string;
  author?: string;
  coverUrl: string | null;
}

type SessionBook = Pick<BookSessionMetadata, "title" | "author" | "coverUrl"> | null | undefined;
export type CloudRow = Pick<CloudBookRow, "title" | "author" | "cover"> | null | undefined;

export function shareCardBookDetails(session: SessionBook, row: CloudRow): ShareCardBook {
  const title = meaningful(session?.title, TITLE_FALLBACKS) ?? meaningful(row?.title, TITLE_FALLBACKS) ?? UNTITLED;
  const author = meaningful(session?.author, AUTHOR_FALLBACKS) ?? meaningful(row?.author, AUTHOR_FALLBACKS);
  const coverUrl = session?.coverUrl || row?.cover?.url || null;
  return author ? { title, author, coverUrl } : { title, coverUrl };
}

/** The open book's row of the cloud database's `books`, with its cover file; null for a local book or while unknown. */
export function useOpenBookCloudRow(): CloudRow {
  const bookId = useAtomValue(currentBookIdAtom);
  const query = useMemo(() => (bookId ? { books: { $: { where: { id: bookId }, limit: 1 }, cover: {} } } : null), [bookId]);
  const result = db.useQuery(query);
  return (result.data?.books?.[0] ?? null) as CloudRow;
}

/** Title, author and cover of the open book. */
export function useShareCardBook(): ShareCardBook {
  const { currentBook } = useTtsSession();
  const row = useOpenBookCloudRow();
  return useMemo(() => shareCardBookDetails(currentBook, row), [currentBook, row]);
}

function keepMeaningful(previous: string | undefined, next: string, fallbacks: string[]): string {
  const isPlaceholder = (value: string) => fallbacks.includes(value.trim());
  return isPlaceholder(next) && previous !== undefined && !isPlaceholder(previous) ? previous : next;
}

/** Merges a later metadata report into the open book's record; placeholders never overwrite real values. */
export function mergeBookSessionMetadata(
  previous: BookSessionMetadata | null | undefined,
  next: BookSessionMetadataUpdate,
): BookSessionMetadata {
  const merged: BookSessionMetadata = {
    contentKey: next.contentKey ?? previous?.contentKey,
    title: keepMeaningful(previous?.title, next.title, TITLE_FALLBACKS),
    author: keepMeaningful(previous?.author, next.author, AUTHOR_FALLBACKS),
    coverUrl: next.coverUrl ?? previous?.coverUrl ?? null,
  };
  if (merged.contentKey === undefined) delete merged.contentKey;
  if (next.starterBook === true || (next.starterBook === undefined && previous?.starterBook === true)) {
    merged.starterBook = true;
  }
  return merged;
}
