// The JavaScript side of the window's IPC bridge. The shell injects
// `window.__OVREL_IPC__` into the page; outside the app (a plain browser, unit
// tests) there is none and every call fails with the same message.

export interface BackendEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BackendEvent<T>) => void;
export type UnlistenFn = () => void;

interface IpcBridge {
  invoke(cmd: string, args?: Record<string, unknown>, options?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<UnlistenFn>;
}

declare global {
  interface Window {
    __OVREL_IPC__?: IpcBridge;
  }
}

const UNAVAILABLE = "IPC bridge unavailable";

export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options?: Record<string, unknown>,
): Promise<T> {
  const bridge = window.__OVREL_IPC__;
  if (!bridge) return Promise.reject(new Error(UNAVAILABLE));
  return bridge.invoke(cmd, args, options) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const bridge = window.__OVREL_IPC__;
  if (!bridge) return Promise.reject(new Error(UNAVAILABLE));
  return bridge.listen(event, handler as EventHandler);
}
