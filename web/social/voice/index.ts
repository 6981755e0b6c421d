// The voice call's public face for the rest of the interface. The call itself
// is still to come: until then nobody is ever in a call and the panel is empty.
import { atom } from "jotai";

/** The room this client is in or joining; setting it starts the connection. */
export const currentRoomIdAtom = atom<string | null>(null);
export const isInVoiceCallAtom = atom((get) => get(currentRoomIdAtom) !== null);

/** The right side bar's voice app. */
export function VoiceChatPanel(): null {
  return null;
}
