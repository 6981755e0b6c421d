// The companion's animations: Lottie files among the app's assets, each
// fetched at most once per run and shared by every companion on screen.
import { useEffect, useState } from "react";
import type { CompanionType } from "../settings/userSettings";

export const COMPANION_ANIMATION_FILES: Record<CompanionType, string> = {
  cat: "/assets/lottie/8bit-cat.json",
  dog: "/assets/lottie/happy-dog.json",
};

export const COMPANION_SCALE: Record<CompanionType, number> = { cat: 1, dog: 1.6 };

const animations = new Map<CompanionType, object>();
const loading = new Map<CompanionType, Promise<object>>();

function loadAnimation(type: CompanionType): Promise<object> {
  let pending = loading.get(type);
  if (!pending) {
    pending = fetch(COMPANION_ANIMATION_FILES[type])
      .then((response) => {
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        return response.json() as Promise<object>;
      })
      .then((animation) => {
        animations.set(type, animation);
        return animation;
      });
    // A failed fetch may be tried again by a later use.
    pending.catch(() => loading.delete(type));
    loading.set(type, pending);
  }
  return pending;
}

/** The parsed animation of `type`, or null while it loads (or without a type). */
export function useCompanionAnimation(type: CompanionType | null): object | null {
  const [loaded, setLoaded] = useState<{ type: CompanionType; animation: object } | null>(null);
  useEffect(() => {
    if (!type || animations.has(type)) return;
    let live = true;
    loadAnimation(type).then(
      (animation) => live && setLoaded({ type, animation }),
      (error: unknown) => console.error(`Failed to load ${type} animation:`, error),
    );
    return () => {
      live = false;
    };
  }, [type]);
  if (!type) return null;
  return animations.get(type) ?? (loaded?.type === type ? loaded.animation : null);
}
