import { atom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useMemo } from "react";
import { LoadingSpinner } from "./components/LoadingSpinner";

export interface LoadingActivityFields {
  title: string;
  detail?: string;
  /** Percent; shown as a bar when it is a number. */
  progress?: number;
  /** Anything else the caller keeps with it, such as a scope name. */
  [field: string]: unknown;
}

export type LoadingActivity = LoadingActivityFields & { id: string };

export const loadingActivitiesAtom = atom<LoadingActivity[]>([]);

export function useLoadingActivities() {
  const activities = useAtomValue(loadingActivitiesAtom);
  const setActivities = useSetAtom(loadingActivitiesAtom);

  const startActivity = useCallback(
    (fields: LoadingActivityFields): string => {
      const id = crypto.randomUUID();
      setActivities((list) => [...list, { ...fields, id }]);
      return id;
    },
    [setActivities],
  );
  const updateActivity = useCallback(
    (id: string, fields: Partial<LoadingActivityFields>) =>
      setActivities((list) => list.map((a) => (a.id === id ? { ...a, ...fields, id } : a))),
    [setActivities],
  );
  const finishActivity = useCallback(
    (id: string) => setActivities((list) => (list.some((a) => a.id === id) ? list.filter((a) => a.id !== id) : list)),
    [setActivities],
  );
  return useMemo(
    () => ({ activities, startActivity, updateActivity, finishActivity }),
    [activities, startActivity, updateActivity, finishActivity],
  );
}

/** The bar's fill in percent, or null when there is no progress to show. */
export function progressPercent(progress: unknown): number | null {
  if (typeof progress !== "number" || Number.isNaN(progress)) return null;
  return Math.min(100, Math.max(0, progress));
}

export function LoadingActivityTray() {
  const activities = useAtomValue(loadingActivitiesAtom);
  if (activities.length === 0) return null;
  return (
    <div
      role="status"
      aria-live="polite"
      className="fixed inset-x-3 bottom-[calc(var(--app-overlay-bottom)+0.75rem)] z-[90] flex flex-col gap-2 md:inset-x-auto md:right-4 md:bottom-4 md:w-[360px]"
    >
      {activities.map((activity) => {
        const percent = progressPercent(activity.progress);
        return (
          <div
            key={activity.id}
            className="flex min-h-16 flex-col justify-center gap-2 rounded-xl border border-[var(--border)] bg-[var(--card)] px-4 py-3 text-app shadow-[var(--shadow)]"
          >
            <div className="flex items-center gap-3">
              <LoadingSpinner size={20} className="text-[var(--primary)]" />
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm font-medium">{activity.title}</p>
                {activity.detail && <p className="truncate text-xs text-[var(--muted)]">{activity.detail}</p>}
              </div>
            </div>
            {percent !== null && (
              <div className="h-1 overflow-hidden rounded-full bg-[var(--surface)]">
                <div
                  data-testid="activity-progress"
                  className="h-full rounded-full bg-[var(--primary)] transition-[width]"
                  style={{ width: `${percent}%` }}
                />
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
