// The IPC bridge. The shell injects this script, with its per-process key in
// place of the placeholder, into the top frame of the application origin only,
// before any page script runs. It defines `window.__OVREL_IPC__`:
//   invoke(cmd, args, options) -> Promise: POST ipc://localhost/<cmd> with a
//     JSON body (typed arrays inside it become arrays of numbers), or the raw
//     bytes when `args` is an ArrayBuffer or a typed array. Resolves with the
//     JSON value or, for a binary reply, an ArrayBuffer; rejects with the
//     back end's message as a plain string.
//   listen(event, handler) -> Promise<unlisten>: handler({event, id, payload})
//     for each event of that name that the back end emits.
// The key stays in this closure: sub-frames and other origins never see it,
// so their calls are refused. Page scripts run after this one and may change
// shared prototypes: fetch() reads its options (signal, mode, ...) through
// the prototype chain, so a getter put on Object.prototype would see the
// options object and its headers. The objects that hold the key therefore
// have no prototype.
(() => {
  "use strict";
  if (window !== window.top || location.origin !== "app://localhost") return;
  if (Object.prototype.hasOwnProperty.call(window, "__OVREL_IPC__")) return;

  const key = "__OVREL_IPC_KEY__";
  const endpoint = "ipc://localhost/";
  const fetchFn = window.fetch.bind(window);
  const listeners = new Map(); // event name -> Map(listener id -> handler)
  let nextListenerId = 1;

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const asBytes = (value) =>
    value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  // Byte arrays travel as JSON lists of numbers. Each is written by one native
  // join in place of a marker, not element by element through the replacer:
  // that takes seconds for a book of a few megabytes, with the window frozen.
  const jsonBody = (args) => {
    const lists = [];
    const marker = `\u0000bytes:${Math.random().toString(36).slice(2)}:`;
    const text = JSON.stringify(args ?? {}, (_key, value) => {
      if (!isBytes(value)) return value;
      lists.push(asBytes(value));
      return marker + (lists.length - 1);
    });
    if (!lists.length) return text;
    const quoted = JSON.stringify(marker).slice(1, -1);
    return text.replace(new RegExp(`"${quoted.replace(/[\\^$.*+?()[\]{}|]/g, "\\$&")}(\\d+)"`, "g"), (_, index) => `[${lists[Number(index)].join(",")}]`);
  };

  async function invoke(cmd, args = {}, _options = undefined) {
    const raw = isBytes(args);
    const init = {
      __proto__: null,
      method: "POST",
      headers: {
        __proto__: null,
        "Content-Type": raw ? "application/octet-stream" : "application/json",
        "Ovrel-Ipc-Key": key,
      },
      body: raw ? asBytes(args) : jsonBody(args),
    };
    let response;
    try {
      response = await fetchFn(endpoint + encodeURIComponent(String(cmd)), init);
    } catch (error) {
      throw `IPC request failed: ${error && error.message ? error.message : String(error)}`;
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) return response.arrayBuffer();
    return response.json();
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const name = String(event);
    const id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const handlers = listeners.get(name);
      if (!handlers) return;
      handlers.delete(id);
      if (handlers.size === 0) listeners.delete(name);
    });
  }

  // Called by the shell; an event without listeners is dropped.
  function dispatch(givenKey, event, payload) {
    if (givenKey !== key) return;
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(`listener of ${event} failed:`, error);
      }
    }
  }

  Object.defineProperty(window, "__OVREL_IPC__", {
    value: Object.freeze({ invoke, listen, __dispatch: dispatch }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
