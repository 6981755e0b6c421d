// The media connection on the LiveKit client: one Room per call, audio only.
import { RoomAudioRenderer, RoomContext } from "@livekit/components-react";
import { type Participant, Room, RoomEvent, Track } from "livekit-client";
import type { MediaParticipant, MediaRoom, MediaRoomFactory } from "./media";

function toParticipant(participant: Participant): MediaParticipant {
  const microphone = participant.getTrackPublication(Track.Source.Microphone);
  return {
    id: participant.identity,
    name: participant.name || participant.identity,
    isSpeaking: participant.isSpeaking,
    isMuted: microphone?.isMuted === true,
  };
}

export const createLiveKitRoom: MediaRoomFactory = (events) => {
  const room = new Room();
  const reportParticipants = () =>
    events.onParticipants([room.localParticipant, ...room.remoteParticipants.values()].map(toParticipant));

  room
    .on(RoomEvent.Connected, () => events.onStateChange("connected"))
    .on(RoomEvent.Reconnecting, () => events.onStateChange("reconnecting"))
    .on(RoomEvent.SignalReconnecting, () => events.onStateChange("reconnecting"))
    .on(RoomEvent.Reconnected, () => events.onStateChange("connected"))
    .on(RoomEvent.Disconnected, () => {
      events.onParticipants([]);
      events.onStateChange("disconnected");
    })
    .on(RoomEvent.MediaDevicesError, (error: Error) => events.onError(error));
  for (const change of [
    RoomEvent.ParticipantConnected,
    RoomEvent.ParticipantDisconnected,
    RoomEvent.ParticipantNameChanged,
    RoomEvent.ActiveSpeakersChanged,
    RoomEvent.TrackMuted,
    RoomEvent.TrackUnmuted,
    RoomEvent.TrackPublished,
    RoomEvent.TrackUnpublished,
    RoomEvent.LocalTrackPublished,
    RoomEvent.LocalTrackUnpublished,
    RoomEvent.Connected,
  ]) {
    room.on(change, reportParticipants);
  }

  function AudioRenderer() {
    return (
      <RoomContext.Provider value={room}>
        <RoomAudioRenderer />
      </RoomContext.Provider>
    );
  }

  const connection: MediaRoom = {
    async connect(url, token) {
      events.onStateChange("connecting");
      await room.connect(url, token);
      await room.localParticipant.setMicrophoneEnabled(true);
      await room.localParticipant.setCameraEnabled(false);
      await room.localParticipant.setScreenShareEnabled(false);
      reportParticipants();
    },
    async setMicrophoneEnabled(enabled) {
      await room.localParticipant.setMicrophoneEnabled(enabled);
      reportParticipants();
    },
    async disconnect() {
      await room.disconnect();
    },
    AudioRenderer,
  };
  return connection;
};
