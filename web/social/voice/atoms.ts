// The call's process-wide state. Nothing here is persisted.
import { atom } from "jotai";
import type { CloudDatabase } from "../../account/cloudTypes";
import { db } from "../../account/db";
import type { MediaParticipant, MediaRoom, MediaRoomFactory } from "./media";

/** The room this client is in or joining; setting it starts the connection. */
export const currentRoomIdAtom = atom<string | null>(null);
export const voiceTokenAtom = atom<string | null>(null);
export const livekitUrlAtom = atom<string | null>(null);
export type VoiceJoinSource = "created" | "invite";
export const voiceJoinSourceAtom = atom<VoiceJoinSource | null>(null);
export const isInVoiceCallAtom = atom((get) => get(currentRoomIdAtom) !== null);
export const voiceParticipantsAtom = atom<MediaParticipant[]>([]);
export const isVoiceMutedAtom = atom(false);
export const isVoiceConnectingAtom = atom(false);
export const voiceErrorAtom = atom<string | null>(null);
export const showVoiceJoinPromptAtom = atom(false);
export const pendingRoomIdAtom = atom<string | null>(null);
export const currentUserIdAtom = atom<string | null>(null);
export const roomCreatorIdAtom = atom<string | null>(null);

/** What the media connection really is, shown in the call panel. */
export type VoiceConnectionState = "idle" | "connecting" | "connected" | "reconnecting" | "failed";
export const voiceConnectionStateAtom = atom<VoiceConnectionState>("idle");

/** The live media connection, while one exists. */
export const voiceRoomAtom = atom<MediaRoom | null>(null);

/** How media connections are made when not the build's own (tests give a scripted room). */
export const mediaRoomFactoryAtom = atom<{ create: MediaRoomFactory } | null>(null);

/** The cloud database client this program talks to (a second client in tests of two readers). */
export const cloudDatabaseAtom = atom<CloudDatabase>(db);

/** Everything a finished call leaves behind, back to its idle form. */
export const resetVoiceCallAtom = atom(null, (_get, set) => {
  set(currentRoomIdAtom, null);
  set(voiceTokenAtom, null);
  set(livekitUrlAtom, null);
  set(voiceParticipantsAtom, []);
  set(isVoiceConnectingAtom, false);
  set(roomCreatorIdAtom, null);
  set(voiceJoinSourceAtom, null);
  set(isVoiceMutedAtom, false);
  set(voiceConnectionStateAtom, "idle");
  set(voiceRoomAtom, null);
});
