// Shared books downloaded for a room live in `session-books` of the local
// application data folder, one file per room.
import { mkdir } from "../../platform/fs";
import { appLocalDataDir, join } from "../../platform/path";
import { isSafeRoomId } from "../voice/roomId";

export async function getSessionBooksDir(): Promise<string> {
  return join(await appLocalDataDir(), "session-books");
}

export async function ensureSessionBooksDir(): Promise<string> {
  const dir = await getSessionBooksDir();
  await mkdir(dir, { recursive: true });
  return dir;
}

/** The room's book file; a room id outside the accepted form never becomes a path. */
export async function getSessionBookPath(roomId: string): Promise<string> {
  if (!isSafeRoomId(roomId)) throw new Error("Refused a malformed room id for a shared book");
  return join(await getSessionBooksDir(), `${roomId}.epub`);
}
