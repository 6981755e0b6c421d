// Members' positions drawn in the book view as coloured underlines: an
// annotation whose value is the position's CFI and which carries a colour.
import type { FoliateView } from "../../reader/foliate";

export const CURSOR_COLORS = [
  "rgb(239, 68, 68)",
  "rgb(34, 197, 94)",
  "rgb(59, 130, 246)",
  "rgb(168, 85, 247)",
  "rgb(249, 115, 22)",
  "rgb(236, 72, 153)",
  "rgb(20, 184, 166)",
  "rgb(245, 158, 11)",
];
export const LEADER_FOCAL_COLOR = "rgb(99, 102, 241)";

export function getColorForUser(userId: string): string {
  let hash = 0;
  for (let i = 0; i < userId.length; i++) hash = (Math.imul(31, hash) + userId.charCodeAt(i)) | 0;
  return CURSOR_COLORS[Math.abs(hash) % CURSOR_COLORS.length];
}

interface AnnotatingView {
  addAnnotation(annotation: { value: string; color?: string }, remove?: boolean): Promise<unknown>;
  deleteAnnotation(annotation: { value: string }): Promise<unknown>;
}

const annotating = (view: FoliateView) => view as unknown as FoliateView & AnnotatingView;

/** Resolves to whether the cursor was added. */
export async function drawCursor(view: FoliateView, cfi: string, color: string): Promise<boolean> {
  try {
    await annotating(view).addAnnotation({ value: cfi, color });
    return true;
  } catch (error) {
    console.warn("Failed to draw a cursor:", error);
    return false;
  }
}

export async function eraseCursor(view: FoliateView, cfi: string): Promise<void> {
  try {
    await annotating(view).deleteAnnotation({ value: cfi });
  } catch {
    // A cursor whose section is gone has nothing left to erase.
  }
}

/** Calls back whenever the view builds a section's overlay anew; returns the unsubscribe action. */
export function onOverlayRebuild(view: FoliateView, callback: () => void): () => void {
  view.addEventListener("create-overlay", callback);
  return () => view.removeEventListener("create-overlay", callback);
}
