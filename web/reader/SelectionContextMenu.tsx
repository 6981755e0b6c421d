// The menu over a text selection in the book: Share and Define.
import { useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import "./selection-menu.css";
import { IoBookOutline, IoShareOutline } from "react-icons/io5";
import { api_default, serviceHeaders } from "../account/api";
import { db } from "../account/db";
import { resolvedThemeAtom } from "../settings/userSettings";
import { reactionClipSessionAtom } from "../share/atoms";
import { useShareCardBook } from "../share/bookDetails";
import { isOnlineAtom } from "../shell/connectivity";
import { useBackButtonClose } from "../shell/overlays";
import { useToast } from "../shell/toasts";
import { currentBookIdAtom } from "./atoms";
import { clampMenuPos, defineWord, lastTextSelectionAtom, MENU_FALLBACK_SIZE, selectionMenuAtom } from "./selectionMenu";

export const SHARE_NEEDS_SELECTION_TOAST = "Select a line in the book first, then tap Share";

/** Opens the share dialog for a passage of the open book, with the book's details and the theme. */
function useShareQuote(): (quote: string, cfi?: string) => void {
  const openShareDialog = useSetAtom(reactionClipSessionAtom);
  const book = useShareCardBook();
  const dark = useAtomValue(resolvedThemeAtom) === "dark";
  return useCallback(
    (quote: string, cfi?: string) => openShareDialog({ quote, ...book, ...(cfi ? { cfi } : {}), dark }),
    [openShareDialog, book, dark],
  );
}

/**
 * The top bar's Share: the last selection when it belongs to the open book
 * and is not blank (read-aloud's spoken sentence counts), else a hint.
 */
export function useOpenReactionFromChrome(): () => void {
  const store = useStore();
  const shareQuote = useShareQuote();
  const { addToast } = useToast();
  return useCallback(() => {
    const selection = store.get(lastTextSelectionAtom);
    const text = selection?.text.trim();
    if (selection && text && selection.bookId === (store.get(currentBookIdAtom) ?? null)) shareQuote(text, selection.cfi);
    else addToast(SHARE_NEEDS_SELECTION_TOAST, "info");
  }, [store, shareQuote, addToast]);
}

export function SelectionContextMenu() {
  const [menu, setMenu] = useAtom(selectionMenuAtom);
  const setLastSelection = useSetAtom(lastTextSelectionAtom);
  const currentBookId = useAtomValue(currentBookIdAtom);
  const shareQuote = useShareQuote();
  const online = useAtomValue(isOnlineAtom);
  const { user } = db.useAuth();
  const { addToast } = useToast();
  const element = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(MENU_FALLBACK_SIZE);

  const close = () => setMenu(null);
  useBackButtonClose(menu !== null, close);

  useLayoutEffect(() => {
    if (!menu || !element.current) return;
    const rect = element.current.getBoundingClientRect();
    if (rect.width > 0 && (rect.width !== size.width || rect.height !== size.height)) setSize({ width: rect.width, height: rect.height });
    if (menu.source === "contextmenu") element.current.querySelector<HTMLButtonElement>("button")?.focus();
  }, [menu, size]);

  useEffect(() => {
    if (!menu) return;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setMenu(null);
    const onPress = (event: PointerEvent) => {
      if (!element.current?.contains(event.target as Node)) setMenu(null);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerdown", onPress, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pointerdown", onPress, true);
    };
  }, [menu, setMenu]);

  if (!menu) return null;

  const share = () => {
    setLastSelection({ text: menu.text, cfi: menu.cfi, bookId: menu.bookId ?? currentBookId ?? null });
    shareQuote(menu.text, menu.cfi);
    close();
  };

  const define = async () => {
    close();
    if (!user) {
      addToast("Sign in to look up definitions", "info");
      return;
    }
    if (!online) {
      addToast("Connect to internet to look up definitions", "error");
      return;
    }
    const word = defineWord(menu.text);
    try {
      const { data } = await api_default.define.post({ word }, serviceHeaders(user));
      if (data?.definition) addToast(data.definition, "info", word);
      else addToast(`No definition found for "${word}"`, "error");
    } catch (error) {
      console.error("Failed to fetch definition:", error);
      addToast("Failed to fetch definition", "error");
    }
  };

  const touch = menu.source === "touch";
  let style: CSSProperties;
  if (touch) {
    const nearBottom = (menu.selectionTop ?? menu.y) > window.innerHeight - 200;
    style = nearBottom ? { top: "calc(var(--app-safe-top) + 4rem)" } : { bottom: "calc(var(--app-safe-bottom) + 5.5rem)" };
    style.left = "calc(50% + (var(--app-safe-left) - var(--app-safe-right)) / 2)";
    style.transform = "translateX(-50%)";
  } else {
    const { left, top } = clampMenuPos(menu.x, menu.y, size, { width: window.innerWidth, height: window.innerHeight });
    style = { left, top };
  }

  return (
    <div ref={element} role="menu" aria-label="Selection" className={`selection-menu${touch ? " is-touch" : ""}`} style={style}>
      <button type="button" role="menuitem" onClick={share}>
        <IoShareOutline aria-hidden="true" /> Share
      </button>
      <button type="button" role="menuitem" onClick={() => void define()}>
        <IoBookOutline aria-hidden="true" /> Define
      </button>
    </div>
  );
}
