// The book a new installation starts with. The decision is made once: a
// signed-out user with no book file and no saved position gets a copy of the
// bundled EPUB in the books folder; anyone else never does.
import { formatImportStamp } from "./bookNames";
import { cacheBook, countBookFiles, countBookLocations, notifyLocalLibraryChanged } from "./bookStore";
import { libraryCloud } from "./cloud";
import { STARTER_BOOK_CHECKED_KEY, STARTER_BOOK_FILENAME, STARTER_BOOK_URL } from "./libraryModel";
import { parseEpubMetadata } from "./metadata";

export function shouldAddStarterBook(signedIn: boolean, bookFiles: number, savedLocations: number): boolean {
  return !signedIn && bookFiles === 0 && savedLocations === 0;
}

function decisionMade(): boolean {
  try {
    return window.localStorage.getItem(STARTER_BOOK_CHECKED_KEY) === "1";
  } catch {
    // Unreadable storage counts as a decision already made.
    return true;
  }
}

function recordDecision(): void {
  try {
    window.localStorage.setItem(STARTER_BOOK_CHECKED_KEY, "1");
  } catch (error) {
    // Decided again at the next start.
    console.warn("Could not record the starter-book decision:", error);
  }
}

async function addStarterBookOnce(signedIn: boolean): Promise<void> {
  if (decisionMade()) return;
  const [bookFiles, savedLocations] = await Promise.all([countBookFiles(), countBookLocations()]);
  if (!shouldAddStarterBook(signedIn, bookFiles, savedLocations)) {
    recordDecision();
    return;
  }
  const response = await fetch(STARTER_BOOK_URL);
  if (!response.ok) throw new Error(`Starter book fetch failed (${response.status})`);
  const data = new Uint8Array(await response.arrayBuffer());
  const parsed = await parseEpubMetadata(data);
  if (parsed.coverUrl) URL.revokeObjectURL(parsed.coverUrl);
  // A book the user opened (say, from the file manager at first launch) may
  // have been stored while the starter was fetched: then it is no longer a new installation.
  if ((await countBookFiles()) > 0) {
    recordDecision();
    return;
  }
  await cacheBook({
    filename: `${formatImportStamp(new Date())}_${STARTER_BOOK_FILENAME}`,
    data,
    bookInfo: {
      title: parsed.metadata.title,
      author: parsed.metadata.author,
      cover: parsed.cover,
      contentKey: parsed.contentKey,
    },
  });
  recordDecision();
  notifyLocalLibraryChanged();
  libraryCloud().trackEvent("starter_book_added");
}

let pending: Promise<void> | null = null;

/** Adds the starter book when this installation should get it. Callers share one attempt; a failed one is retried by the next call. */
export function addStarterBook(signedIn: boolean): Promise<void> {
  if (!pending) {
    const attempt = addStarterBookOnce(signedIn);
    pending = attempt;
    attempt.then(
      () => {},
      () => {
        if (pending === attempt) pending = null;
      },
    );
  }
  return pending;
}

/**
 * Settles once the starter-book attempt under way, if any, has. An import
 * looks for an existing copy of its book only after that, so the starter EPUB
 * opened at first launch is not stored twice.
 */
export function starterBookSettled(): Promise<void> {
  return pending ? pending.catch(() => {}) : Promise.resolve();
}

/** Forgets the shared attempt (tests: a fresh page). */
export function resetStarterBook(): void {
  pending = null;
}
