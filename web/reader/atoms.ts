// The reader's shared state. The book view writes what it shows; the frame,
// read-aloud, reading together, the side bar and sharing read it.
import { atom, useAtom } from "jotai";
import { atomWithStorage } from "jotai/utils";
import type { FoliateLocation, FoliateTocItem, FoliateView } from "./foliate";

/** The open `foliate-view` element, set once its book is opened and placed. */
export const foliateViewAtom = atom<FoliateView | undefined>(undefined);
/** Text of the visible range at the last relocation. */
export const visibleTextAtom = atom<string | undefined>(undefined);
/** The open book: cloud book id, local file name, or a voice room's shared-book id. */
export const currentBookIdAtom = atom<string | undefined>(undefined);
export const currentSectionIndexAtom = atom(0);
export const lastLocationAtom = atom<FoliateLocation | null>(null);

/** Narrow windows: the reader's top bar and dock are shown. */
export const mobileReaderChromeVisibleAtom = atom(true);
export const mobileReaderMenuOpenAtom = atom(false);
export type MobileReaderMenuView = "root" | "tts" | "appearance";
export const mobileReaderMenuViewAtom = atom<MobileReaderMenuView>("root");

/** The reader (not the tab screens) is shown. */
export const readerVisibleAtom = atom(false);
export const bookTocAtom = atom<FoliateTocItem[]>([]);
export const showTocPanelAtom = atomWithStorage("showTocPanel", false, undefined, { getOnInit: true });

export const isReadingBookAtom = atom((get) => get(readerVisibleAtom) && Boolean(get(currentBookIdAtom)));
export const readingProgressAtom = atom((get) => get(lastLocationAtom)?.fraction ?? 0);

export const useFoliateView = () => useAtom(foliateViewAtom);
export const useCurrentBookId = () => useAtom(currentBookIdAtom);
