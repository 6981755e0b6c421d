// Holds the call for the whole program: it connects while a room, a token and
// a media-server address are set, keeps the participants and the connection
// state in their atoms, plays the remote audio and runs the room's book sync.
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { trackEvent } from "../../account/analytics";
import { currentSidebarAppAtom, showRightSidebarAtom } from "../sidebar/atoms";
import { VoiceBookSyncManager } from "../together/useVoiceBookSync";
import {
  currentRoomIdAtom,
  currentUserIdAtom,
  isVoiceConnectingAtom,
  livekitUrlAtom,
  mediaRoomFactoryAtom,
  resetVoiceCallAtom,
  voiceConnectionStateAtom,
  voiceErrorAtom,
  voiceJoinSourceAtom,
  voiceParticipantsAtom,
  voiceRoomAtom,
  voiceTokenAtom,
} from "./atoms";
import type { MediaRoom, MediaRoomFactory } from "./media";
import { hasMicrophoneCapture } from "./preflight";
import { useSignedInUser } from "./useVoiceCall";

export const NO_MICROPHONE_IN_ENVIRONMENT = "Microphone access is not available in this environment.";

/** Chosen once: the product speaks LiveKit; the test build's window has a scripted room. */
let defaultFactory: Promise<MediaRoomFactory> | null = null;
function loadDefaultFactory(): Promise<MediaRoomFactory> {
  defaultFactory ??= import("./defaultMedia").then((module) => module.defaultMediaRoomFactory());
  return defaultFactory;
}

function useCurrentUserSync(): void {
  const user = useSignedInUser();
  const setUserId = useSetAtom(currentUserIdAtom);
  useEffect(() => setUserId(user?.id ?? null), [user?.id, setUserId]);
}

function useRoomStartedEvent(roomId: string | null): void {
  const previous = useRef<string | null>(null);
  useEffect(() => {
    if (roomId && roomId !== previous.current) trackEvent("read_together_started");
    previous.current = roomId;
  }, [roomId]);
}

/** One media connection for as long as `target` stays the same. */
function useMediaConnection(target: { url: string; token: string } | null): MediaRoom | null {
  const store = useStore();
  const [room, setRoom] = useState<MediaRoom | null>(null);
  const url = target?.url;
  const token = target?.token;

  useEffect(() => {
    if (!url || !token) return;
    let live = true;
    let opened: MediaRoom | null = null;
    let announced = false;

    const connected = () => {
      store.set(voiceConnectionStateAtom, "connected");
      if (announced) return;
      announced = true;
      store.set(isVoiceConnectingAtom, false);
      store.set(voiceErrorAtom, null);
      if (store.get(voiceJoinSourceAtom) === "invite") {
        trackEvent("read_together_join_succeeded");
        store.set(voiceJoinSourceAtom, null);
      }
      store.set(showRightSidebarAtom, true);
      store.set(currentSidebarAppAtom, "voicechat");
    };
    const failed = (error: unknown) => {
      console.error("Livekit error:", error);
      store.set(voiceErrorAtom, error instanceof Error && error.message ? error.message : String(error));
      store.set(isVoiceConnectingAtom, false);
      store.set(voiceConnectionStateAtom, "failed");
      if (store.get(voiceJoinSourceAtom) === "invite") {
        trackEvent("read_together_join_failed", { reason: "connection" });
        store.set(voiceJoinSourceAtom, null);
      }
    };

    void (async () => {
      const factory = store.get(mediaRoomFactoryAtom)?.create ?? (await loadDefaultFactory());
      if (!live) return;
      opened = factory({
        onStateChange(state) {
          if (!live) return;
          if (state === "connecting") store.set(voiceConnectionStateAtom, "connecting");
          else if (state === "reconnecting") store.set(voiceConnectionStateAtom, "reconnecting");
          else if (state === "connected") connected();
          else store.set(resetVoiceCallAtom);
        },
        onParticipants(participants) {
          if (live) store.set(voiceParticipantsAtom, participants);
        },
        onError(error) {
          if (live) failed(error);
        },
      });
      store.set(voiceRoomAtom, opened);
      setRoom(opened);
      store.set(voiceConnectionStateAtom, "connecting");
      try {
        await opened.connect(url, token);
      } catch (error) {
        if (live) failed(error);
      }
    })();

    return () => {
      live = false;
      setRoom(null);
      if (opened && store.get(voiceRoomAtom) === opened) store.set(voiceRoomAtom, null);
      opened?.disconnect().catch((error: unknown) => console.error("Failed to disconnect the room:", error));
    };
  }, [store, url, token]);

  return room;
}

export function VoiceChatProvider({ children }: { children: ReactNode }) {
  useCurrentUserSync();
  const roomId = useAtomValue(currentRoomIdAtom);
  const token = useAtomValue(voiceTokenAtom);
  const url = useAtomValue(livekitUrlAtom);
  const [canCapture] = useState(hasMicrophoneCapture);
  const store = useStore();
  useRoomStartedEvent(roomId);

  const wanted = Boolean(roomId && token && url);
  useEffect(() => {
    if (!wanted || canCapture) return;
    store.set(voiceErrorAtom, NO_MICROPHONE_IN_ENVIRONMENT);
    store.set(resetVoiceCallAtom);
  }, [wanted, canCapture, store]);

  const connect = wanted && canCapture;
  const room = useMediaConnection(connect ? { url: url!, token: token! } : null);
  const AudioRenderer = room?.AudioRenderer;
  return (
    <>
      {children}
      {connect && AudioRenderer && <AudioRenderer />}
      {connect && <VoiceBookSyncManager />}
    </>
  );
}
