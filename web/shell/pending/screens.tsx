// Stand-ins for screens and services that other groups provide: the share
// dialog. Names and signatures are theirs;
// each replaces its part of this module and the imports that point here.
import type { BookSessionMetadata, BookSessionMetadataUpdate } from "../bookSession";

export function ReactionClipModal() {
  return null;
}

export { SelectionContextMenu } from "../../reader/SelectionContextMenu";

const TITLE_FALLBACKS = ["", "Open book", "Untitled Book"];
const AUTHOR_FALLBACKS = ["", "Unknown Author", "Return to reading"];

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
