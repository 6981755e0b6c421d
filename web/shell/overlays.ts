import { useEffect, useRef } from "react";
import type { UnlistenFn } from "../platform";
import { listen } from "./commands";
import { isAndroidPlatform } from "./device";

/** The application plugin's back-button event (sent by phone builds only). */
export const BACK_BUTTON_EVENT = "plugin:app|back-button";

interface OverlayEntry {
  close: () => void;
}

interface Registration {
  unlisten: Promise<UnlistenFn | null>;
}

const stack: OverlayEntry[] = [];
let registration: Registration | null = null;

function synchronise() {
  if (stack.length > 0 && registration === null) {
    const current: Registration = {
      unlisten: listen(BACK_BUTTON_EVENT, () => {
        closeTopOverlay();
      }).catch((error: unknown) => {
        console.error("Could not handle the Android back button", error);
        if (registration === current) registration = null;
        return null;
      }),
    };
    registration = current;
  } else if (stack.length === 0 && registration !== null) {
    const previous = registration;
    registration = null;
    void previous.unlisten.then((unlisten) => {
      try {
        unlisten?.();
      } catch {
        // Unregistering is best effort.
      }
    });
  }
}

function pushOverlay(entry: OverlayEntry) {
  stack.push(entry);
  synchronise();
}

function removeOverlay(entry: OverlayEntry) {
  const index = stack.lastIndexOf(entry);
  if (index >= 0) stack.splice(index, 1);
  synchronise();
}

/** Closes the most recently opened overlay; false when none is open. */
export function closeTopOverlay(): boolean {
  const top = stack[stack.length - 1];
  if (!top) return false;
  top.close();
  return true;
}

/** While `open`, on Android, the back button calls the latest `close`. */
export function useBackButtonClose(open: boolean, close: () => void): void {
  const closeRef = useRef(close);
  useEffect(() => {
    closeRef.current = close;
  });
  useEffect(() => {
    if (!open || !isAndroidPlatform()) return;
    const entry: OverlayEntry = { close: () => closeRef.current() };
    pushOverlay(entry);
    return () => removeOverlay(entry);
  }, [open]);
}
