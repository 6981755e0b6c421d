// The call's actions: start, join from the prompt, mute and leave.
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useCallback, useState } from "react";
import { trackEvent } from "../../account/analytics";
import type { CloudUser } from "../../account/cloudTypes";
import {
  cloudDatabaseAtom,
  currentRoomIdAtom,
  isVoiceConnectingAtom,
  isVoiceMutedAtom,
  livekitUrlAtom,
  pendingRoomIdAtom,
  resetVoiceCallAtom,
  showVoiceJoinPromptAtom,
  voiceErrorAtom,
  voiceJoinSourceAtom,
  voiceRoomAtom,
  voiceTokenAtom,
} from "./atoms";
import { preflightMicrophoneAccess } from "./preflight";
import { isSafeRoomId } from "./roomId";
import { createRoom, fetchVoiceToken, makerServiceAtom } from "./voiceService";

export const FAILED_TO_CREATE_ROOM = "Failed to create room";
export const FAILED_TO_GET_TOKEN = "Failed to get voice token";
export const FAILED_TO_START_CALL = "Failed to start call";
export const FAILED_TO_JOIN_ROOM = "Failed to join room";

/** The signed-in user of this program's cloud client, or null. */
export function useSignedInUser(): CloudUser | null {
  const cloud = useAtomValue(cloudDatabaseAtom);
  return cloud.useAuth().user ?? null;
}

export function useStartCall(): () => Promise<void> {
  const store = useStore();
  const user = useSignedInUser();
  return useCallback(async () => {
    if (!user) return;
    const fail = (message: string) => {
      store.set(voiceErrorAtom, message);
      store.set(isVoiceConnectingAtom, false);
    };
    store.set(isVoiceConnectingAtom, true);
    store.set(voiceErrorAtom, null);
    try {
      const microphone = await preflightMicrophoneAccess();
      if (!microphone.ok) return fail(microphone.message);
      const api = store.get(makerServiceAtom).client;
      const room = await createRoom(api, user);
      if (!room.ok) return fail(room.message ?? FAILED_TO_CREATE_ROOM);
      const token = await fetchVoiceToken(api, user, room.value.roomId);
      if (!token.ok) return fail(token.message ?? FAILED_TO_GET_TOKEN);
      store.set(voiceTokenAtom, token.value.token);
      store.set(livekitUrlAtom, token.value.livekitUrl);
      store.set(voiceJoinSourceAtom, "created");
      store.set(currentRoomIdAtom, room.value.roomId);
    } catch (error) {
      console.error("Failed to start call:", error);
      fail(FAILED_TO_START_CALL);
    }
  }, [store, user]);
}

export function useJoinCall(): { join: () => Promise<void>; joining: boolean } {
  const store = useStore();
  const user = useSignedInUser();
  const [joining, setJoining] = useState(false);
  const join = useCallback(async () => {
    const roomId = store.get(pendingRoomIdAtom);
    if (!user || !isSafeRoomId(roomId)) return;
    const fail = (reason: string, message: string) => {
      trackEvent("read_together_join_failed", { reason });
      store.set(voiceErrorAtom, message);
      store.set(isVoiceConnectingAtom, false);
    };
    setJoining(true);
    store.set(isVoiceConnectingAtom, true);
    try {
      const microphone = await preflightMicrophoneAccess();
      if (!microphone.ok) return fail("microphone", microphone.message);
      const token = await fetchVoiceToken(store.get(makerServiceAtom).client, user, roomId);
      if (!token.ok) return fail("token", token.message ?? FAILED_TO_JOIN_ROOM);
      store.set(voiceJoinSourceAtom, "invite");
      store.set(voiceTokenAtom, token.value.token);
      store.set(livekitUrlAtom, token.value.livekitUrl);
      store.set(currentRoomIdAtom, roomId);
      store.set(showVoiceJoinPromptAtom, false);
      store.set(pendingRoomIdAtom, null);
    } catch (error) {
      console.error("Failed to join room:", error);
      fail("network", FAILED_TO_JOIN_ROOM);
    } finally {
      setJoining(false);
    }
  }, [store, user]);
  return { join, joining };
}

/** Flips the flag first, then asks the room to follow it. */
export function useToggleMute(): () => void {
  const store = useStore();
  return useCallback(() => {
    const muted = !store.get(isVoiceMutedAtom);
    store.set(isVoiceMutedAtom, muted);
    store
      .get(voiceRoomAtom)
      ?.setMicrophoneEnabled(!muted)
      .catch((error: unknown) => console.error("Failed to switch the microphone:", error));
  }, [store]);
}

/** Leaves the room: the call state is reset here, whatever the connection reports afterwards. */
export function useLeaveCall(): () => void {
  const store = useStore();
  const reset = useSetAtom(resetVoiceCallAtom);
  return useCallback(() => {
    const room = store.get(voiceRoomAtom);
    reset();
    room?.disconnect().catch((error: unknown) => console.error("Failed to leave the room:", error));
  }, [store, reset]);
}
