// Who leads the room, the follower's copy of the shared book, and the
// leader's position as this client knows it. Nothing here is persisted.
import { atom } from "jotai";
import { currentRoomIdAtom, currentUserIdAtom, roomCreatorIdAtom } from "../voice/atoms";

export const isVoiceFollowerAtom = atom((get) => {
  const creator = get(roomCreatorIdAtom);
  return get(currentRoomIdAtom) !== null && creator !== null && get(currentUserIdAtom) !== creator;
});

export const isVoiceLeaderDerivedAtom = atom((get) => {
  const creator = get(roomCreatorIdAtom);
  const user = get(currentUserIdAtom);
  return get(currentRoomIdAtom) !== null && creator !== null && user !== null && user === creator;
});

export interface SessionBookMetadata {
  bookId: string;
  title: string;
  author: string;
  contentKey: string;
  storagePath: string;
}

export const leaderFocalCfiAtom = atom<string | null>(null);
export const isSessionBookLoadingAtom = atom(false);
export const sessionBookDataAtom = atom<Uint8Array | null>(null);
export const sessionBookMetadataAtom = atom<SessionBookMetadata | null>(null);
export const sessionBookSourceAtom = atom<"local" | "downloaded" | null>(null);
export const isSessionBookOpenedAtom = atom(false);
