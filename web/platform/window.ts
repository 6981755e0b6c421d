// The window's own events: files dropped on it.
import { listen, type BackendEvent, type UnlistenFn } from "./index";

export const DRAG_DROP_EVENT = "drag-drop";

export interface DragDropEvent {
  type: "drop";
  /** Absolute paths of the dropped files. */
  paths: string[];
  /** Where they were dropped, in the window's logical pixels. */
  position: { x: number; y: number };
}

export function onDragDropEvent(handler: (event: BackendEvent<DragDropEvent>) => void): Promise<UnlistenFn> {
  return listen<DragDropEvent>(DRAG_DROP_EVENT, handler);
}
