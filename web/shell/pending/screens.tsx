// Stand-ins for screens and services that other groups provide: the store, the
// settings page, the updater, the share dialog and the selection menu. Names
// and signatures are theirs; each replaces its part of this module and the
// imports that point here.
import { useAtom } from "jotai";
import { settingsPageAtom } from "../../settings/userSettings";
import { Extensions } from "../../store/Extensions";
import type { BookSessionMetadata } from "../bookSession";

function PlaceholderPage({ title, text }: { title: string; text: string }) {
  return (
    <div className="editorial-page">
      <header className="page-header page-enter">
        <h1>{title}</h1>
        <p>{text}</p>
      </header>
    </div>
  );
}

/** Until the settings page lands: its placeholder, with the link to the Store's sources page. */
export function Settings() {
  const [page, setPage] = useAtom(settingsPageAtom);
  if (page === "extensions") return <Extensions onBack={() => setPage("main")} />;
  return (
    <>
      <PlaceholderPage title="Settings" text="Your reading settings will show here." />
      <button type="button" className="text-action mx-[clamp(1.5rem,4vw,4.5rem)]" onClick={() => setPage("extensions")}>
        Extensions
      </button>
    </>
  );
}

/** Starts the update checks; renders nothing. */
export function UpdaterBootstrap() {
  return null;
}

export function UpdateStatusBanner() {
  return null;
}

export function ReactionClipModal() {
  return null;
}

export function SelectionContextMenu() {
  return null;
}

const TITLE_FALLBACKS = ["", "Open book", "Untitled Book"];
const AUTHOR_FALLBACKS = ["", "Unknown Author", "Return to reading"];

function keepMeaningful(previous: string | undefined, next: string | undefined = "", fallbacks: string[]): string {
  const isPlaceholder = (value: string) => fallbacks.includes(value.trim());
  return isPlaceholder(next) && previous !== undefined && !isPlaceholder(previous) ? previous : next;
}

/** Merges a later metadata report into the open book's record; placeholders never overwrite real values. */
export function mergeBookSessionMetadata(
  previous: BookSessionMetadata | null | undefined,
  next: Partial<BookSessionMetadata>,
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
