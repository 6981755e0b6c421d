// The room's book synchroniser, one per client: it learns the room's creator
// from the room row, publishes the leader's open book, and brings a follower
// the same book, from its own library when it owns the content, else
// downloaded through the web service into `session-books`.
import { lookup } from "@instantdb/react";
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect, useRef } from "react";
import type { CloudDatabase, CloudRow } from "../../account/cloudTypes";
import { loadBookBytes } from "../../library/bookStore";
import { writeFile } from "../../platform/fs";
import { currentBookIdAtom } from "../../reader/atoms";
import { cloudDatabaseAtom, currentRoomIdAtom, currentUserIdAtom, roomCreatorIdAtom } from "../voice/atoms";
import { fetchSharedBookUrl, makerServiceAtom } from "../voice/voiceService";
import {
  isSessionBookLoadingAtom,
  isVoiceFollowerAtom,
  isVoiceLeaderDerivedAtom,
  leaderFocalCfiAtom,
  sessionBookDataAtom,
  sessionBookMetadataAtom,
  sessionBookSourceAtom,
} from "./atoms";
import { ensureSessionBooksDir, getSessionBookPath } from "./sessionBooks";

export const SHARED_BOOK_FIELDS = [
  "sharedBookId",
  "sharedBookTitle",
  "sharedBookAuthor",
  "sharedBookContentKey",
  "sharedBookStoragePath",
] as const;

/** The room row of the joined room, live; undefined while unknown. */
export function useRoomRow(): CloudRow | undefined {
  const cloud = useAtomValue(cloudDatabaseAtom);
  const roomId = useAtomValue(currentRoomIdAtom);
  const { data } = cloud.useQuery(roomId ? { voiceRooms: { $: { where: { roomId }, limit: 1 } } } : null);
  return roomId ? data?.voiceRooms?.[0] : undefined;
}

export function roomRow(cloud: CloudDatabase, roomId: string) {
  return cloud.tx.voiceRooms[lookup("roomId", roomId)];
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

function useLeaderBookPublisher(room: CloudRow | undefined): void {
  const cloud = useAtomValue(cloudDatabaseAtom);
  const roomId = useAtomValue(currentRoomIdAtom);
  const isLeader = useAtomValue(isVoiceLeaderDerivedAtom);
  const bookId = useAtomValue(currentBookIdAtom);
  const { data } = cloud.useQuery(isLeader && bookId ? { books: { $: { where: { id: bookId }, limit: 1 } } } : null);
  const book = bookId ? data?.books?.[0] : undefined;

  useEffect(() => {
    if (!isLeader || !roomId || !room) return;
    let update: Record<string, unknown> | null = null;
    if (book && book.id !== room.sharedBookId) {
      update = {
        sharedBookId: book.id,
        sharedBookTitle: text(book.title),
        sharedBookAuthor: text(book.author),
        sharedBookContentKey: text(book.key),
        sharedBookStoragePath: text(book.storagePath),
      };
    } else if (!bookId && room.sharedBookId) {
      update = Object.fromEntries([...SHARED_BOOK_FIELDS, "focalCfi"].map((field) => [field, null]));
    }
    if (!update) return;
    cloud.transact(roomRow(cloud, roomId).update(update)).catch((error: unknown) => {
      console.error("Failed to update the shared book:", error);
    });
  }, [cloud, isLeader, roomId, room, book, bookId]);
}

function useFollowerBookFetch(room: CloudRow | undefined): void {
  const store = useStore();
  const cloud = useAtomValue(cloudDatabaseAtom);
  const roomId = useAtomValue(currentRoomIdAtom);
  const isFollower = useAtomValue(isVoiceFollowerAtom);
  const handled = useRef<{ roomId: string | null; bookId: string | null }>({ roomId: null, bookId: null });
  const sharedBookId = text(room?.sharedBookId);
  const contentKey = text(room?.sharedBookContentKey);
  const storagePath = text(room?.sharedBookStoragePath);

  useEffect(() => {
    if (handled.current.roomId !== roomId) handled.current = { roomId, bookId: null };
    if (!isFollower || !roomId || !sharedBookId || !contentKey || handled.current.bookId === sharedBookId) return;
    handled.current.bookId = sharedBookId;
    const forget = () => {
      if (handled.current.bookId === sharedBookId) handled.current.bookId = null;
    };
    void (async () => {
      store.set(isSessionBookLoadingAtom, true);
      try {
        const userId = store.get(currentUserIdAtom);
        if (!userId) {
          console.error("No current user ID for book sync");
          return forget();
        }
        if (await openOwnCopy(cloud, userId, contentKey, store)) return;
        const user = await cloud.getAuth();
        if (!user) {
          console.error("No authenticated user for shared book download");
          return forget();
        }
        const reply = await fetchSharedBookUrl(store.get(makerServiceAtom).client, user, roomId);
        if (!reply.ok) {
          console.error("Failed to get book URL:", reply.message);
          return;
        }
        try {
          const response = await fetch(reply.value.downloadUrl);
          if (!response.ok) throw new Error("Failed to download book");
          const bytes = new Uint8Array(await response.arrayBuffer());
          await ensureSessionBooksDir();
          await writeFile(await getSessionBookPath(roomId), bytes);
          store.set(sessionBookMetadataAtom, {
            bookId: text(reply.value.bookId),
            title: text(reply.value.title),
            author: text(reply.value.author),
            contentKey: text(reply.value.contentKey),
            storagePath,
          });
          store.set(sessionBookSourceAtom, "downloaded");
          store.set(sessionBookDataAtom, bytes);
        } catch (error) {
          console.error("Failed to download shared book:", error);
        }
      } finally {
        store.set(isSessionBookLoadingAtom, false);
      }
    })();
  }, [store, cloud, roomId, isFollower, sharedBookId, contentKey, storagePath]);
}

/** The follower's own cloud copy of the book with that content, when it has one. */
async function openOwnCopy(
  cloud: CloudDatabase,
  userId: string,
  contentKey: string,
  store: ReturnType<typeof useStore>,
): Promise<boolean> {
  const { data } = await cloud.queryOnce({ books: { $: { where: { userId, key: contentKey }, limit: 1 } } });
  const own = data.books?.[0];
  if (!own || typeof own.storagePath !== "string") return false;
  const bytes = await loadBookBytes(own.storagePath);
  if (!bytes) return false;
  store.set(sessionBookMetadataAtom, {
    bookId: own.id,
    title: text(own.title),
    author: text(own.author),
    contentKey: text(own.key),
    storagePath: own.storagePath,
  });
  store.set(sessionBookSourceAtom, "local");
  store.set(sessionBookDataAtom, bytes.slice());
  return true;
}

export function useVoiceBookSync(): void {
  const room = useRoomRow();
  const setCreator = useSetAtom(roomCreatorIdAtom);
  const setLeaderFocal = useSetAtom(leaderFocalCfiAtom);
  const creatorId = typeof room?.creatorId === "string" ? room.creatorId : null;
  useEffect(() => {
    if (creatorId) setCreator(creatorId);
  }, [creatorId, setCreator]);
  const focalCfi = text(room?.focalCfi);
  useEffect(() => {
    if (focalCfi) setLeaderFocal(focalCfi);
  }, [focalCfi, setLeaderFocal]);
  useLeaderBookPublisher(room);
  useFollowerBookFetch(room);
}

export function VoiceBookSyncManager() {
  useVoiceBookSync();
  return null;
}
