// The one interface between the call and its media server. The product's
// adapter is the LiveKit client (livekitRoom.tsx); tests use a scripted room
// (scriptedRoom.ts) that plays the server's part.
import type { ComponentType } from "react";

export interface MediaParticipant {
  /** The participant's identity on the media server. */
  id: string;
  /** The display name, or the identity when that is empty. */
  name: string;
  isSpeaking: boolean;
  /** True only when the participant's microphone is known to be disabled. */
  isMuted: boolean;
}

export type MediaConnectionState = "connecting" | "connected" | "reconnecting" | "disconnected";

export interface MediaRoomEvents {
  onStateChange(state: MediaConnectionState): void;
  /** The local participant first, then the remote ones. */
  onParticipants(participants: MediaParticipant[]): void;
  onError(error: Error): void;
}

export interface MediaRoom {
  /** Connects, then publishes the microphone (no camera, no screen share). */
  connect(url: string, token: string): Promise<void>;
  setMicrophoneEnabled(enabled: boolean): Promise<void>;
  disconnect(): Promise<void>;
  /** Plays every remote participant's audio while mounted. */
  readonly AudioRenderer: ComponentType;
}

export type MediaRoomFactory = (events: MediaRoomEvents) => MediaRoom;
