// The media connection of this build: LiveKit in the product; in the test
// build a scripted room whose controls the window's tests reach as
// `window.__ovrelVoiceRoom`.
import { testBuild } from "virtual:ovrel-settings";
import type { MediaRoomFactory } from "./media";
import { createScriptedMedia, type ScriptedRoomControl } from "./scriptedRoom";

declare global {
  interface Window {
    __ovrelVoiceRoom?: ScriptedRoomControl;
  }
}

export async function defaultMediaRoomFactory(): Promise<MediaRoomFactory> {
  if (testBuild) {
    const scripted = createScriptedMedia();
    window.__ovrelVoiceRoom = scripted.control;
    return scripted.factory;
  }
  return (await import("./livekitRoom")).createLiveKitRoom;
}
