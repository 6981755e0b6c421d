import { atom, useAtomValue, useSetAtom } from "jotai";
import { AnimatePresence, motion } from "framer-motion";
import { useCallback, useMemo } from "react";
import { IoCheckmarkCircleOutline, IoClose, IoInformationCircleOutline, IoWarningOutline } from "react-icons/io5";
import { Button } from "./components/Button";
import { LoadingSpinner } from "./components/LoadingSpinner";
import { loadingActivitiesAtom } from "./loadingActivities";

export type ToastType = "info" | "success" | "error" | "loading";

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  title?: string;
}

export const TOAST_DISMISS_MS = 5_000;
/** Only this many of the oldest toasts are compared when de-duplicating. */
const DEDUPLICATION_DEPTH = 3;

export const toastsAtom = atom<Toast[]>([]);
export const timeoutsAtom = atom<Map<string, ReturnType<typeof setTimeout>>>(new Map());

const clearTimerAtom = atom(null, (get, set, id: string) => {
  const timers = get(timeoutsAtom);
  const timer = timers.get(id);
  if (timer === undefined) return;
  clearTimeout(timer);
  const next = new Map(timers);
  next.delete(id);
  set(timeoutsAtom, next);
});

const dismissToastAtom = atom(null, (get, set, id: string) => {
  set(clearTimerAtom, id);
  if (get(toastsAtom).some((toast) => toast.id === id)) {
    set(toastsAtom, (list) => list.filter((toast) => toast.id !== id));
  }
});

const startTimerAtom = atom(null, (get, set, id: string) => {
  const timer = setTimeout(() => set(dismissToastAtom, id), TOAST_DISMISS_MS);
  set(timeoutsAtom, new Map(get(timeoutsAtom)).set(id, timer));
});

export const addToastAtom = atom(null, (get, set, toast: Omit<Toast, "id">): string => {
  const duplicate = get(toastsAtom)
    .slice(0, DEDUPLICATION_DEPTH)
    .find((t) => t.message === toast.message && t.title === toast.title);
  if (duplicate) return duplicate.id;
  const id = crypto.randomUUID();
  set(toastsAtom, (list) => [...list, { ...toast, id }]);
  if (toast.type !== "loading") set(startTimerAtom, id);
  return id;
});

const resumeToastAtom = atom(null, (get, set, id: string) => {
  const toast = get(toastsAtom).find((t) => t.id === id);
  if (!toast || toast.type === "loading" || get(timeoutsAtom).has(id)) return;
  set(startTimerAtom, id);
});

export function useToast() {
  const toasts = useAtomValue(toastsAtom);
  const add = useSetAtom(addToastAtom);
  const dismissToast = useSetAtom(dismissToastAtom);
  const pauseToast = useSetAtom(clearTimerAtom);
  const resumeToast = useSetAtom(resumeToastAtom);
  const addToast = useCallback(
    (message: string, type: ToastType = "info", title?: string) =>
      add(title === undefined ? { message, type } : { message, type, title }),
    [add],
  );
  return useMemo(
    () => ({ toasts, addToast, dismissToast, pauseToast, resumeToast }),
    [toasts, addToast, dismissToast, pauseToast, resumeToast],
  );
}

const TYPE_CLASS: Record<ToastType, string> = {
  info: "toast--info",
  loading: "toast--info",
  success: "toast--success",
  error: "toast--error",
};

function ToastIcon({ type }: { type: ToastType }) {
  const className = "toast__icon size-5 shrink-0";
  switch (type) {
    case "loading":
      return <LoadingSpinner size={20} className="toast__icon" />;
    case "error":
      return <IoWarningOutline aria-hidden="true" className={className} />;
    case "success":
      return <IoCheckmarkCircleOutline aria-hidden="true" className={className} />;
    default:
      return <IoInformationCircleOutline aria-hidden="true" className={className} />;
  }
}

export interface ToastProps {
  toast: Toast;
  onDismiss: (id: string) => void;
  onPause: (id: string) => void;
  onResume: (id: string) => void;
}

export function ToastCard({ toast, onDismiss, onPause, onResume }: ToastProps) {
  return (
    <motion.div
      layout
      initial={{ opacity: 0, y: 20 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -20 }}
      transition={{ duration: 0.2 }}
      role={toast.type === "error" ? "alert" : "status"}
      className={`toast ${TYPE_CLASS[toast.type]} pointer-events-auto flex min-w-[300px] max-w-[min(28rem,calc(100vw-2rem))] items-start gap-3 rounded-xl border border-[var(--border)] px-4 py-3 text-app shadow-[var(--shadow)] backdrop-blur-sm`}
      onPointerEnter={() => onPause(toast.id)}
      onPointerLeave={() => onResume(toast.id)}
    >
      <ToastIcon type={toast.type} />
      <div className="min-w-0 flex-1 pt-px">
        {toast.title !== undefined && (
          <p className="text-xs text-light-text-tertiary dark:text-dark-text-tertiary">{toast.title}</p>
        )}
        <p className="text-sm break-words">{toast.message}</p>
      </div>
      <Button variant="ghost" size="sm" aria-label="Dismiss toast" className="-my-1 -mr-2" onClick={() => onDismiss(toast.id)}>
        <IoClose aria-hidden="true" className="size-4" />
      </Button>
    </motion.div>
  );
}

/** All toasts, bottom right, above the activity tray while it is shown. */
export function ToastContainer() {
  const { toasts, dismissToast, pauseToast, resumeToast } = useToast();
  const trayShown = useAtomValue(loadingActivitiesAtom).length > 0;
  const bottom = trayShown ? "bottom-[calc(var(--app-overlay-bottom)+6.25rem)] md:bottom-24" : "bottom-4";
  return (
    <div
      data-testid="toast-container"
      className={`pointer-events-none fixed right-4 z-[100] flex flex-col gap-2 ${bottom}`}
    >
      <AnimatePresence initial={false}>
        {toasts.map((toast) => (
          <ToastCard key={toast.id} toast={toast} onDismiss={dismissToast} onPause={pauseToast} onResume={resumeToast} />
        ))}
      </AnimatePresence>
    </div>
  );
}
