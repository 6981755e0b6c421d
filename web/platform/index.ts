// The interface's one way to the back end. The shell injects the bridge
// (web/platform/bridge.js) as `window.__OVREL_IPC__` into the top frame of the
// application page; everything here goes through it. Outside the app (a plain
// browser, unit tests) there is none and every call fails with the same message.

export interface BackendEvent<T = unknown> {
  event: string;
  /** The listener's own id. */
  id?: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BackendEvent<T>) => void;
export type UnlistenFn = () => void;

/** Arguments: a JSON object (typed arrays in it travel as arrays of numbers), or raw bytes. */
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

interface IpcBridge {
  invoke(cmd: string, args?: InvokeArgs, options?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<UnlistenFn>;
}

declare global {
  interface Window {
    __OVREL_IPC__?: IpcBridge;
  }
}

const UNAVAILABLE = "IPC bridge unavailable";

/** True inside the app's window. */
export function isBridgeAvailable(): boolean {
  return typeof window !== "undefined" && window.__OVREL_IPC__ !== undefined;
}

export type RawInvoke = (cmd: string, args?: InvokeArgs, options?: Record<string, unknown>) => Promise<unknown>;

const bridgeInvoke: RawInvoke = (cmd, args = {}, options) => {
  const bridge = window.__OVREL_IPC__;
  if (!bridge) return Promise.reject(new Error(UNAVAILABLE));
  return bridge.invoke(cmd, args, options);
};

let observedInvoke: RawInvoke = bridgeInvoke;

/**
 * Puts `wrap` around every call to the back end, the plugin wrappers' calls
 * included: the one place where calls can be observed. The interface's
 * command-failure recorder (web/shell/commands.ts) is that observer; a later
 * call replaces the earlier wrap.
 */
export function observeCalls(wrap: (call: RawInvoke) => RawInvoke): void {
  observedInvoke = wrap(bridgeInvoke);
}

/**
 * Calls a command: application commands by name ("read_epub_file"), plugin
 * commands as "plugin:NAME|COMMAND". Resolves with the JSON reply, or an
 * ArrayBuffer for a binary reply; rejects with the back end's message (a string).
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, options?: Record<string, unknown>): Promise<T> {
  return observedInvoke(cmd, args, options) as Promise<T>;
}

/** Subscribes to a back-end event; resolves with the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const bridge = window.__OVREL_IPC__;
  if (!bridge) return Promise.reject(new Error(UNAVAILABLE));
  return bridge.listen(event, handler as EventHandler);
}

/** Like listen, but the handler runs for the first event only. */
export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | undefined;
  let fired = false;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(e);
  });
  return unlisten;
}

let nextChannelId = 1;

/**
 * Repeated messages from one command (progress reports and the like). Pass the
 * channel as an argument; the back end sends each message to it, in order.
 * It travels as "__CHANNEL__:<id>" and its messages as the event
 * "__channel__:<id>".
 */
export class Channel<T = unknown> {
  readonly id = nextChannelId++;
  onmessage: (message: T) => void;
  private readonly unlisten: Promise<UnlistenFn>;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.unlisten = listen<T>(`__channel__:${this.id}`, (e) => this.onmessage(e.payload));
    this.unlisten.catch(() => {});
  }

  /** Stops delivering messages. */
  async close(): Promise<void> {
    (await this.unlisten)();
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// Plugin wrappers.

export const DEEP_LINK_EVENT = "deep-link://new-url";

/** The deep links the program was started with, or null. */
export function getCurrentDeepLinks(): Promise<string[] | null> {
  return invoke<string[] | null>("plugin:deep-link|get_current");
}

/** Deep links that arrive while the program runs (a later launch named one). */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>(DEEP_LINK_EVENT, (e) => handler(e.payload));
}

/** Flags of the window-state plugin. */
export const StateFlags = {
  SIZE: 1,
  POSITION: 2,
  MAXIMIZED: 4,
  VISIBLE: 8,
  DECORATIONS: 16,
  FULLSCREEN: 32,
  ALL: 63,
} as const;

export function saveWindowState(flags: number = StateFlags.ALL): Promise<void> {
  return invoke<void>("plugin:window-state|save_window_state", { flags });
}

export function restoreWindowState(label: string, flags: number = StateFlags.ALL): Promise<void> {
  return invoke<void>("plugin:window-state|restore_state", { label, flags });
}
