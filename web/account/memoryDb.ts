// An in-memory stand-in for the hosted cloud database, for tests and the test
// build: the same operations as the real client (live queries, atomic
// transactions with the schema's required and unique attributes, links,
// file storage, sign-in by e-mail code and by an OAuth code with PKCE).
// Nothing leaves the page; `control` lets a test read what was written and
// play the part of the mailbox and of the sign-in provider.
import { useMemo, useSyncExternalStore } from "react";
import type {
  CloudAuthResult,
  CloudAuthState,
  CloudDatabase,
  CloudOrder,
  CloudQuery,
  CloudQueryData,
  CloudRow,
  CloudServiceError,
  CloudSubQuery,
  CloudTxChunk,
  CloudUser,
  CloudWhere,
} from "./cloudTypes";
import { schema, schemaLinks } from "./schema";

type Op =
  | { kind: "update"; attributes: Record<string, unknown>; upsert: boolean }
  | { kind: "link" | "unlink"; links: Record<string, string | string[]> }
  | { kind: "delete" };

interface MemoryChunk extends CloudTxChunk {
  readonly entity: string;
  readonly rowId: string;
  readonly ops: readonly Op[];
}

interface LinkSide {
  linkName: string;
  /** True when the label is the link's forward side. */
  forward: boolean;
  target: string;
  has: "one" | "many";
}

interface Tables {
  rows: Map<string, Map<string, Record<string, unknown>>>;
  /** Forward links as "linkName|fromId|toId". */
  links: Set<string>;
}

export interface MemoryControl {
  /** The last code sent to an address, as the mailbox would show it. */
  lastCode(email: string): string | undefined;
  /** The provider's side of an OAuth sign-in: a code for the address, tied to the PKCE challenge when one was given. */
  authorize(email: string, challenge?: string): string;
  rows(entity: string): CloudRow[];
  /** Another client of the same store (a second reader's program), signed in on its own. */
  newClient(): CloudDatabase;
  /** Ids linked from a row along a label. */
  linked(entity: string, rowId: string, label: string): string[];
  fileBytes(path: string): Promise<Uint8Array | null>;
  /** Writes a row with its links in one transaction, as another client would. */
  write(entity: string, rowId: string, attributes: Record<string, unknown>, links?: Record<string, string | string[]>): Promise<unknown>;
  reset(): void;
}

function serviceError(type: string, message: string): CloudServiceError {
  return Object.assign(new Error(message), { body: { type, message } });
}

const attrsOf = (entity: string) =>
  (schema.entities as Record<string, { attrs: Record<string, { valueType: string; required: boolean; config: { unique: boolean } }> }>)[entity]
    ?.attrs;

function linkSide(entity: string, label: string): LinkSide | undefined {
  for (const [linkName, link] of Object.entries(schemaLinks)) {
    if (link.forward.on === entity && link.forward.label === label) {
      return { linkName, forward: true, target: link.reverse.on, has: link.forward.has };
    }
    if (link.reverse.on === entity && link.reverse.label === label) {
      return { linkName, forward: false, target: link.forward.on, has: link.reverse.has };
    }
  }
  return undefined;
}

function makeChunk(entity: string, rowId: string, ops: readonly Op[]): MemoryChunk {
  const next = (op: Op) => makeChunk(entity, rowId, [...ops, op]);
  return {
    entity,
    rowId,
    ops,
    update: (attributes, options) => next({ kind: "update", attributes, upsert: options?.upsert !== false }),
    merge: (attributes) => next({ kind: "update", attributes, upsert: true }),
    link: (links) => next({ kind: "link", links }),
    unlink: (links) => next({ kind: "unlink", links }),
    delete: () => next({ kind: "delete" }),
  };
}

function matches(id: string, row: Record<string, unknown>, where: CloudWhere | undefined): boolean {
  if (!where) return true;
  return Object.entries(where).every(([key, expected]) => {
    if (key === "and") return (expected as CloudWhere[]).every((w) => matches(id, row, w));
    if (key === "or") return (expected as CloudWhere[]).some((w) => matches(id, row, w));
    return (key === "id" ? id : row[key]) === expected;
  });
}

function checkValue(entity: string, attribute: string, value: unknown, valueType: string) {
  const ok =
    valueType === "any" ||
    (valueType === "date" && (typeof value === "string" || typeof value === "number")) ||
    typeof value === valueType;
  if (!ok) throw serviceError("validation-failed", `${entity}.${attribute} must be a ${valueType}`);
}

/** Throws when a row lacks a required attribute, holds a wrong type, or repeats a unique value. */
function validate(tables: Tables, touched: Set<string>) {
  for (const entity of touched) {
    const attrs = attrsOf(entity);
    const rows = tables.rows.get(entity);
    if (!attrs || !rows) continue;
    for (const [name, def] of Object.entries(attrs)) {
      const seen = new Set<unknown>();
      for (const row of rows.values()) {
        const value = row[name];
        if (value === undefined || value === null) {
          if (def.required) throw serviceError("validation-failed", `${entity}.${name} is required`);
          continue;
        }
        checkValue(entity, name, value, def.valueType);
        if (def.config.unique) {
          if (seen.has(value)) throw serviceError("record-not-unique", `${entity}.${name} must be unique`);
          seen.add(value);
        }
      }
    }
  }
}

/** Ids sorted by one attribute; a table keeps its rows in the order they were created. */
function orderedIds(rows: Map<string, Record<string, unknown>>, ids: string[], order: CloudOrder): string[] {
  const [[attribute, direction] = ["serverCreatedAt", "asc"]] = Object.entries(order);
  const created = new Map([...rows.keys()].map((id, index) => [id, index]));
  const key = (id: string) => (attribute === "serverCreatedAt" ? created.get(id) : rows.get(id)?.[attribute]) as
    | string
    | number
    | undefined;
  const sign = direction === "desc" ? -1 : 1;
  return [...ids].sort((a, b) => {
    const [x, y] = [key(a), key(b)];
    if (x === y) return 0;
    if (x === undefined) return 1;
    if (y === undefined) return -1;
    return (x < y ? -1 : 1) * sign;
  });
}

/** A Blob's bytes (FileReader where the Blob has no arrayBuffer, as in jsdom). */
export function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return blob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((done, fail) => {
    const reader = new FileReader();
    reader.onload = () => done(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => fail(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

async function sha256Base64Url(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
  return btoa(String.fromCharCode(...digest)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function createMemoryDatabase(): CloudDatabase & { control: MemoryControl } {
  let tables: Tables = { rows: new Map(), links: new Set() };
  let version = 0;
  const listeners = new Set<() => void>();
  const files = new Map<string, Blob>();
  const sentCodes = new Map<string, string>();
  const oauthCodes = new Map<string, { email: string; challenge?: string }>();

  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };
  const changed = () => {
    version += 1;
    for (const listener of [...listeners]) listener();
  };
  const table = (t: Tables, entity: string) => {
    let rows = t.rows.get(entity);
    if (!rows) t.rows.set(entity, (rows = new Map()));
    return rows;
  };

  function linkedIds(t: Tables, entity: string, rowId: string, label: string): { side: LinkSide; ids: string[] } | undefined {
    const side = linkSide(entity, label);
    if (!side) return undefined;
    const ids: string[] = [];
    for (const key of t.links) {
      const [name, from, to] = key.split("|");
      if (name !== side.linkName) continue;
      if (side.forward && from === rowId) ids.push(to);
      if (!side.forward && to === rowId) ids.push(from);
    }
    return { side, ids };
  }

  function select(t: Tables, entity: string, sub: CloudSubQuery, only?: string[]): CloudRow[] {
    const rows = t.rows.get(entity) ?? new Map<string, Record<string, unknown>>();
    const order = sub.$?.order;
    const ids = order ? orderedIds(rows, only ?? [...rows.keys()], order) : (only ?? [...rows.keys()]);
    const where = sub.$?.where;
    const found: CloudRow[] = [];
    for (const id of ids) {
      const row = rows.get(id);
      if (!row || !matches(id, row, where)) continue;
      const result: CloudRow = { ...structuredClone(row), id };
      for (const [label, nested] of Object.entries(sub)) {
        if (label === "$" || !nested) continue;
        const links = linkedIds(t, entity, id, label);
        if (!links) throw serviceError("validation-failed", `${entity} has no link "${label}"`);
        const children = select(t, links.side.target, nested as CloudSubQuery, links.ids);
        result[label] = links.side.has === "one" ? children[0] : children;
      }
      found.push(result);
      if (sub.$?.limit !== undefined && found.length >= sub.$.limit) break;
    }
    return found;
  }

  function runQuery(query: CloudQuery): CloudQueryData {
    const data: CloudQueryData = {};
    for (const [entity, sub] of Object.entries(query)) data[entity] = select(tables, entity, sub ?? {});
    return data;
  }

  function removeRow(t: Tables, entity: string, rowId: string) {
    table(t, entity).delete(rowId);
    for (const key of [...t.links]) {
      const [name, from, to] = key.split("|");
      const link = schemaLinks[name as keyof typeof schemaLinks];
      if ((link.forward.on === entity && from === rowId) || (link.reverse.on === entity && to === rowId)) {
        t.links.delete(key);
        const cascade = "onDelete" in link.forward && link.forward.onDelete === "cascade";
        if (cascade && link.reverse.on === entity && to === rowId) removeRow(t, link.forward.on, from);
      }
    }
  }

  function applyLink(t: Tables, chunk: MemoryChunk, label: string, targets: string[], add: boolean) {
    const side = linkSide(chunk.entity, label);
    if (!side) throw serviceError("validation-failed", `${chunk.entity} has no link "${label}"`);
    for (const target of targets) {
      const [from, to] = side.forward ? [chunk.rowId, target] : [target, chunk.rowId];
      const key = `${side.linkName}|${from}|${to}`;
      if (!add) {
        t.links.delete(key);
        continue;
      }
      const link = schemaLinks[side.linkName as keyof typeof schemaLinks];
      // A side that has "one" keeps only its newest link.
      for (const other of [...t.links]) {
        const [name, otherFrom, otherTo] = other.split("|");
        if (name !== side.linkName) continue;
        if (link.forward.has === "one" && otherFrom === from) t.links.delete(other);
        if (link.reverse.has === "one" && otherTo === to) t.links.delete(other);
      }
      t.links.add(key);
    }
  }

  async function transact(chunks: CloudTxChunk | CloudTxChunk[]): Promise<{ status: "synced" }> {
    const list = (Array.isArray(chunks) ? chunks : [chunks]) as MemoryChunk[];
    const draft: Tables = {
      rows: new Map([...tables.rows].map(([entity, rows]) => [entity, new Map([...rows].map(([id, row]) => [id, { ...row }]))])),
      links: new Set(tables.links),
    };
    const touched = new Set<string>();
    for (const chunk of list) {
      if (!attrsOf(chunk.entity)) throw serviceError("validation-failed", `unknown entity ${chunk.entity}`);
      touched.add(chunk.entity);
      for (const op of chunk.ops) {
        const rows = table(draft, chunk.entity);
        const { id: rowId, lookup } = resolveRowId(draft, chunk.entity, chunk.rowId);
        if (op.kind === "delete") {
          removeRow(draft, chunk.entity, rowId);
        } else if (op.kind === "update") {
          const existing = rows.get(rowId);
          if (!existing && !op.upsert) continue;
          const row = { ...existing, ...(lookup ? { [lookup[0]]: lookup[1] } : {}), ...op.attributes };
          for (const [key, value] of Object.entries(row)) if (value === undefined) delete row[key];
          rows.set(rowId, row);
        } else {
          for (const [label, value] of Object.entries(op.links)) {
            const side = linkSide(chunk.entity, label);
            const targets = (Array.isArray(value) ? value : [value]).map((target) =>
              side ? resolveRowId(draft, side.target, target).id : target,
            );
            applyLink(draft, { ...chunk, rowId }, label, targets, op.kind === "link");
          }
        }
      }
    }
    validate(draft, touched);
    tables = draft;
    changed();
    return { status: "synced" };
  }

  function signIn(email: string, setAuth: (state: CloudAuthState) => void): CloudAuthResult {
    const users = table(tables, "$users");
    let id = [...users].find(([, row]) => row.email === email)?.[0];
    const created = id === undefined;
    if (id === undefined) {
      id = crypto.randomUUID();
      users.set(id, { email });
    }
    const user: CloudUser = { id, email, refresh_token: `memory-${crypto.randomUUID()}` };
    setAuth({ user, isLoading: false });
    changed();
    return { user, created };
  }

  const tx = new Proxy({} as Record<string, Record<string, CloudTxChunk>>, {
    get: (_target, entity: string) =>
      new Proxy({} as Record<string, CloudTxChunk>, { get: (_rows, rowId: string) => makeChunk(entity, rowId, []) }),
  });

  /** Rows addressed by a unique attribute (`lookup__attr__"value"`) are found, or made with that value. */
  function resolveRowId(t: Tables, entity: string, rowId: string): { id: string; lookup?: [string, unknown] } {
    if (!rowId.startsWith("lookup__")) return { id: rowId };
    const [, attribute, ...json] = rowId.split("__");
    const value: unknown = JSON.parse(json.join("__"));
    const found = [...table(t, entity)].find(([, row]) => row[attribute] === value)?.[0];
    return { id: found ?? `${entity}:${attribute}:${String(value)}`, lookup: found ? undefined : [attribute, value] };
  }

  const control: MemoryControl = {
    lastCode: (email) => sentCodes.get(email.trim().toLowerCase()),
    authorize(email, challenge) {
      const code = crypto.randomUUID();
      oauthCodes.set(code, { email, challenge });
      return code;
    },
    rows: (entity) => select(tables, entity, {}),
    newClient: () => client(),
    linked: (entity, rowId, label) => linkedIds(tables, entity, rowId, label)?.ids ?? [],
    async fileBytes(path) {
      const blob = files.get(path);
      return blob ? blobBytes(blob) : null;
    },
    write(entity, rowId, attributes, links) {
      const chunk = makeChunk(entity, rowId, []).update(attributes);
      return transact(links ? chunk.link(links) : chunk);
    },
    reset() {
      tables = { rows: new Map(), links: new Set() };
      files.clear();
      sentCodes.clear();
      oauthCodes.clear();
      first.signOutNow();
      changed();
    },
  };

  /** One program's client: the shared store, its own signed-in user. */
  function client(): CloudDatabase & { signOutNow(): void } {
    let authState: CloudAuthState = { user: null, isLoading: false };
    const setAuth = (state: CloudAuthState) => {
      authState = state;
    };
    return {
      signOutNow: () => setAuth({ user: null, isLoading: false }),
      tx,
      id: () => crypto.randomUUID(),
      useAuth() {
        return useSyncExternalStore(subscribe, () => authState);
      },
      useQuery(query) {
        const key = query ? JSON.stringify(query) : null;
        const current = useSyncExternalStore(subscribe, () => version);
        return useMemo(() => {
          if (key === null) return { data: undefined, isLoading: true };
          try {
            return { data: runQuery(JSON.parse(key) as CloudQuery), isLoading: false };
          } catch (error) {
            return { data: undefined, isLoading: false, error: { message: (error as Error).message } };
          }
          // `current` is the store's version: every change runs the query again.
        }, [key, current]);
      },
      queryOnce: async (query) => ({ data: runQuery(query) }),
      transact,
      getAuth: async () => authState.user ?? null,
      storage: {
        async uploadFile(path, file, options) {
          const blob = options?.contentType ? new Blob([file], { type: options.contentType }) : file;
          const existing = [...table(tables, "$files")].find(([, row]) => row.path === path)?.[0];
          const id = existing ?? crypto.randomUUID();
          const url =
            typeof URL.createObjectURL === "function" ? URL.createObjectURL(blob) : `memory-file:${encodeURIComponent(path)}`;
          files.set(path, blob);
          table(tables, "$files").set(id, { path, url });
          changed();
          return { data: { id } };
        },
        async delete(path) {
          const existing = [...table(tables, "$files")].find(([, row]) => row.path === path)?.[0];
          files.delete(path);
          if (existing) removeRow(tables, "$files", existing);
          changed();
          return {};
        },
      },
      auth: {
        async sendMagicCode({ email }) {
          const address = email.trim().toLowerCase();
          if (!/^[^@\s]+@[^@\s]+$/.test(address)) throw serviceError("param-malformed", "Malformed parameter: email");
          sentCodes.set(address, String(Math.floor(100000 + Math.random() * 900000)));
          return { sent: true };
        },
        async signInWithMagicCode({ email, code }) {
          const address = email.trim().toLowerCase();
          if (!code || sentCodes.get(address) !== code.trim()) {
            throw serviceError("record-not-found", "Record not found: app-user-magic-code");
          }
          sentCodes.delete(address);
          return signIn(address, setAuth);
        },
        createAuthorizationURL({ clientName, redirectURL }) {
          return `https://cloud.invalid/runtime/oauth/start?client_name=${encodeURIComponent(clientName)}&redirect_uri=${encodeURIComponent(redirectURL)}`;
        },
        async exchangeOAuthCode({ code, codeVerifier }) {
          const grant = oauthCodes.get(code);
          if (!grant) throw serviceError("record-not-found", "Record not found: app-oauth-code");
          oauthCodes.delete(code);
          if (grant.challenge !== undefined) {
            if (!codeVerifier || (await sha256Base64Url(codeVerifier)) !== grant.challenge) {
              throw serviceError("validation-failed", "The code verifier does not match the challenge");
            }
          }
          return signIn(grant.email, setAuth);
        },
        async signOut() {
          authState = { user: null, isLoading: false };
          changed();
        },
      },
    };
  }

  const first = client();
  return Object.assign(first, { control });
}
