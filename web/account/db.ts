// The one module that holds the cloud database client. The product talks to
// the hosted database through its React client; a test build (the setting
// `testing.testBuild`) gets the in-memory stand-in with the same operations
// instead, and so do unit tests.
import { id, init } from "@instantdb/react";
import { cloudDatabaseApi, cloudDatabaseAppId, cloudDatabaseSocket, testBuild } from "virtual:ovrel-settings";
import type { CloudDatabase } from "./cloudTypes";
import { createMemoryDatabase, type MemoryControl } from "./memoryDb";
import { schema } from "./schema";

export { schema };
export type * from "./cloudTypes";

export const INSTANT_APP_ID = cloudDatabaseAppId;

/** The IndexedDB databases in which the client keeps its local state, newest layout first. */
export const INSTANT_DATABASE_NAMES = [`instant_${INSTANT_APP_ID}_6`, `instant_${INSTANT_APP_ID}_5`];

declare global {
  interface Window {
    /** The stand-in's test controls, present only in a test build. */
    __ovrelCloud?: MemoryControl;
  }
}

function createCloudDatabase(): CloudDatabase {
  const inMemory = testBuild || import.meta.env.MODE === "test";
  if (inMemory) {
    const memory = createMemoryDatabase();
    if (testBuild && typeof window !== "undefined") window.__ovrelCloud = memory.control;
    return memory;
  }
  const client = init({
    appId: INSTANT_APP_ID,
    schema,
    devtool: false,
    // Dates come back as the service stores them; readers convert.
    useDateObjects: false,
    ...(cloudDatabaseApi ? { apiURI: cloudDatabaseApi } : {}),
    ...(cloudDatabaseSocket ? { websocketURI: cloudDatabaseSocket } : {}),
  });
  // The client has no `id` method: row ids come from the package's own `id`.
  // The client's generic types are narrowed to the operations the interface uses.
  return Object.assign(client, { id }) as unknown as CloudDatabase;
}

export const db: CloudDatabase = createCloudDatabase();

/** The stand-in's controls in tests; null with the real client. */
export function memoryControl(): MemoryControl | null {
  return "control" in db ? (db as { control: MemoryControl }).control : null;
}
