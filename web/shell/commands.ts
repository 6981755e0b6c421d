import {
  invoke as bridgeInvoke,
  listen as bridgeListen,
  observeCalls,
  type EventHandler,
  type UnlistenFn,
} from "../platform";

/** Name given to the Error of a failed command, so crash reports group them. */
export const COMMAND_ERROR_NAME = "CommandError";

export const COMMAND_FAILURE_WINDOW_MS = 5_000;
export const COMMAND_FAILURE_LIMIT = 20;

interface RecordedFailure {
  reason: string;
  error: Error;
  at: number;
}

interface ClaimedReason {
  reason: string;
  at: number;
}

export interface CommandFailureTracker {
  /** Wraps a command call so that its string rejections are remembered. */
  wrap<A extends [string, ...unknown[]], R>(
    call: (...args: A) => Promise<R>,
  ): (...args: A) => Promise<R>;
  /** The Error recorded for a string rejection (oldest first), or null. */
  claim(reason: unknown): Error | null;
  /** True once for each claimed reason. */
  wasClaimed(value: unknown): boolean;
}

export function createCommandFailureTracker(
  windowMs = COMMAND_FAILURE_WINDOW_MS,
  limit = COMMAND_FAILURE_LIMIT,
  now: () => number = () => Date.now(),
): CommandFailureTracker {
  let recorded: RecordedFailure[] = [];
  let claimed: ClaimedReason[] = [];

  const fresh = <T extends { at: number }>(list: T[]): T[] => {
    const t = now();
    return list.filter((entry) => t - entry.at <= windowMs);
  };
  const newest = <T>(list: T[]): T[] => (list.length > limit ? list.slice(list.length - limit) : list);

  function record(reason: string, error: Error) {
    recorded = newest([...fresh(recorded), { reason, error, at: now() }]);
  }

  return {
    wrap(call) {
      return function (this: unknown, ...args) {
        const command = args[0];
        // Created before the call so that its stack shows the caller.
        const error = new Error(command);
        return call.apply(this, args).catch((reason: unknown) => {
          if (typeof reason === "string") {
            error.name = COMMAND_ERROR_NAME;
            error.message = reason.includes(command) ? reason : `${command}: ${reason}`;
            record(reason, error);
          }
          throw reason;
        });
      };
    },

    claim(reason) {
      if (typeof reason !== "string") return null;
      recorded = fresh(recorded);
      const index = recorded.findIndex((entry) => entry.reason === reason);
      if (index < 0) return null;
      const [entry] = recorded.splice(index, 1);
      claimed = newest([...fresh(claimed), { reason, at: now() }]);
      return entry.error;
    },

    wasClaimed(value) {
      if (typeof value !== "string") return false;
      claimed = fresh(claimed);
      const index = claimed.findIndex((entry) => entry.reason === value);
      if (index < 0) return false;
      claimed.splice(index, 1);
      return true;
    },
  };
}

export const commandFailures = createCommandFailureTracker();

export type CommandArgs = Record<string, unknown>;

// Every call to the back end, the plugin wrappers' (file system, store,
// dialogs, ...) included, passes the recorder: the bridge lets one observer
// see them all.
observeCalls((call) => commandFailures.wrap(call));

/**
 * Calls a back-end or plugin command ("plugin:store|save") with one object of
 * camelCase arguments. A rejection reaches the caller unchanged; string
 * rejections are also remembered for the crash reporter.
 */
export function invoke<T = unknown>(cmd: string, args: CommandArgs = {}, options?: CommandArgs): Promise<T> {
  return bridgeInvoke<T>(cmd, args, options);
}

/** Subscribes to a back-end event; resolves to the function that unsubscribes. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return bridgeListen(event, handler);
}

/**
 * Subscribes for the life of a component: the returned function unsubscribes,
 * also when the subscription is still pending at that moment.
 */
export function subscribe<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  onError: (error: unknown) => void = () => {},
): () => void {
  let disposed = false;
  let unlisten: UnlistenFn | null = null;
  listen<T>(event, (e) => {
    if (!disposed) handler(e);
  }).then(
    (fn) => {
      if (disposed) fn();
      else unlisten = fn;
    },
    (error: unknown) => {
      if (!disposed) onError(error);
    },
  );
  return () => {
    if (disposed) return;
    disposed = true;
    unlisten?.();
    unlisten = null;
  };
}

/** "Name: message" of any thrown value. */
export function errorText(value: unknown): string {
  const v = value as { name?: unknown; message?: unknown } | null | undefined;
  const name = v != null && typeof v.name === "string" && v.name ? v.name : "Error";
  const message = v != null && typeof v.message === "string" ? v.message : String(value);
  return `${name}: ${message}`;
}

/**
 * Describes a failure event of an IndexedDB request or transaction
 * ("IDBOpenDBRequest error: AbortError: ..."), or returns undefined for any
 * other value.
 */
export function describeIndexedDbFailure(value: unknown): string | undefined {
  if (typeof Event === "undefined" || !(value instanceof Event)) return undefined;
  const target = value.target as object | null;
  if (target === null || typeof target !== "object") return undefined;
  const ctorName = (target.constructor as { name?: string } | undefined)?.name ?? "";
  if (!ctorName.startsWith("IDB") || !("error" in target)) return undefined;
  let error: unknown;
  try {
    error = (target as { error: unknown }).error;
  } catch (thrown) {
    error = thrown;
  }
  const details = error == null ? "no error details" : errorText(error);
  return `${ctorName} ${value.type}: ${details}`;
}
