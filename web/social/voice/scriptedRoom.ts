// A media server played by a script, behind the same interface as the LiveKit
// adapter: unit tests and the test build's window use it. Connecting succeeds
// on the next turn unless the script says otherwise; the local participant's
// identity is the token it was given.
import type { MediaConnectionState, MediaParticipant, MediaRoom, MediaRoomEvents, MediaRoomFactory } from "./media";

export interface ScriptedRoomControl {
  /** Every connection asked for, in order. */
  readonly connects: { url: string; token: string }[];
  /** The microphone switches asked for by the open room. */
  readonly microphone: boolean[];
  /** Makes the next connection fail with this message. */
  failNextConnect(message: string): void;
  /** Sets the remote participants of the open room. */
  setRemote(participants: MediaParticipant[]): void;
  setState(state: MediaConnectionState): void;
  /** The server ends the open room. */
  drop(): void;
  readonly isOpen: boolean;
}

export function createScriptedMedia(): { factory: MediaRoomFactory; control: ScriptedRoomControl } {
  let open: { events: MediaRoomEvents; token: string; muted: boolean; connected: boolean } | null = null;
  let remote: MediaParticipant[] = [];
  let nextFailure: string | null = null;
  const connects: { url: string; token: string }[] = [];
  const microphone: boolean[] = [];

  const report = () => {
    if (!open?.connected) return;
    const local = { id: open.token, name: open.token, isSpeaking: false, isMuted: open.muted };
    open.events.onParticipants([local, ...remote]);
  };

  const factory: MediaRoomFactory = (events) => {
    const room: MediaRoom = {
      async connect(url, token) {
        connects.push({ url, token });
        events.onStateChange("connecting");
        await Promise.resolve();
        if (nextFailure !== null) {
          const message = nextFailure;
          nextFailure = null;
          throw new Error(message);
        }
        open = { events, token, muted: false, connected: true };
        microphone.push(true);
        events.onStateChange("connected");
        report();
      },
      async setMicrophoneEnabled(enabled) {
        microphone.push(enabled);
        if (open?.events === events) {
          open.muted = !enabled;
          report();
        }
      },
      async disconnect() {
        if (open?.events !== events) return;
        open = null;
        events.onParticipants([]);
        events.onStateChange("disconnected");
      },
      AudioRenderer: () => null,
    };
    return room;
  };

  const control: ScriptedRoomControl = {
    connects,
    microphone,
    failNextConnect(message) {
      nextFailure = message;
    },
    setRemote(participants) {
      remote = participants;
      report();
    },
    setState(state) {
      open?.events.onStateChange(state);
    },
    drop() {
      const closing = open;
      open = null;
      closing?.events.onParticipants([]);
      closing?.events.onStateChange("disconnected");
    },
    get isOpen() {
      return open !== null;
    },
  };
  return { factory, control };
}
