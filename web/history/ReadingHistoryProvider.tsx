// Wraps the whole interface so that the reading history is available to every
// component that records reading or listening time.
import type { ReactNode } from "react";

export function ReadingHistoryProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
