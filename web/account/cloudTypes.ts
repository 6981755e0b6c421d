// The cloud database client as the interface uses it: the operations of the
// hosted database's React client that the rest of the interface relies on.
// The real client and the in-memory stand-in both have this shape, so every
// caller works against either (see db.ts).

/** One row of a query answer: its id, attributes and the links asked for. */
export interface CloudRow {
  id: string;
  // Attributes are checked by the schema at the service; readers narrow them.
  [attribute: string]: any;
}

export type CloudQueryData = Record<string, CloudRow[]>;

/** Attribute equality, or `and` / `or` with a list of such conditions. */
export interface CloudWhere {
  and?: CloudWhere[];
  or?: CloudWhere[];
  [attribute: string]: unknown;
}

/** Rows by an attribute's value; `serverCreatedAt` is the order in which the service created them. */
export type CloudOrder = Record<string, "asc" | "desc">;

export interface CloudSubQuery {
  $?: { where?: CloudWhere; limit?: number; order?: CloudOrder };
  [link: string]: CloudSubQuery | { where?: CloudWhere; limit?: number; order?: CloudOrder } | undefined;
}

/** Keys are entity names; further keys of each value name links to fetch with every row. */
export type CloudQuery = Record<string, CloudSubQuery>;

export interface CloudUser {
  id: string;
  email?: string | null;
  refresh_token: string;
  [field: string]: unknown;
}

export interface CloudAuthState {
  user: CloudUser | null | undefined;
  isLoading: boolean;
  error?: { message: string };
}

export interface CloudQueryState {
  data: CloudQueryData | undefined;
  isLoading: boolean;
  error?: { message: string };
}

/** One write of a transaction, built from `tx[entity][id]`. */
export interface CloudTxChunk {
  update(attributes: Record<string, unknown>, options?: { upsert?: boolean }): CloudTxChunk;
  merge(attributes: Record<string, unknown>): CloudTxChunk;
  link(links: Record<string, string | string[]>): CloudTxChunk;
  unlink(links: Record<string, string | string[]>): CloudTxChunk;
  delete(): CloudTxChunk;
}

export type CloudTx = Record<string, Record<string, CloudTxChunk>>;

export interface CloudAuthResult {
  user: CloudUser;
  created: boolean;
}

/** What the service's failures carry. */
export interface CloudServiceError extends Error {
  body?: { type?: string; message?: string };
}

export interface CloudDatabase {
  useAuth(): CloudAuthState;
  useQuery(query: CloudQuery | null): CloudQueryState;
  queryOnce(query: CloudQuery): Promise<{ data: CloudQueryData }>;
  transact(chunks: CloudTxChunk | CloudTxChunk[]): Promise<unknown>;
  tx: CloudTx;
  id(): string;
  getAuth(): Promise<CloudUser | null>;
  storage: {
    uploadFile(path: string, file: Blob | File, options?: { contentType?: string }): Promise<{ data: { id: string } }>;
    delete(path: string): Promise<unknown>;
  };
  auth: {
    sendMagicCode(params: { email: string }): Promise<unknown>;
    signInWithMagicCode(params: { email: string; code: string }): Promise<CloudAuthResult>;
    createAuthorizationURL(params: { clientName: string; redirectURL: string }): string;
    exchangeOAuthCode(params: { code: string; codeVerifier?: string }): Promise<CloudAuthResult>;
    signOut(): Promise<void>;
  };
}
