import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createMemoryDatabase } from "../../account/memoryDb";
import { toastsAtom } from "../../shell/toasts";
import { renderProgram, scriptedService, signIn } from "../testRoom";
import {
  currentRoomIdAtom,
  isVoiceConnectingAtom,
  isVoiceMutedAtom,
  livekitUrlAtom,
  roomCreatorIdAtom,
  voiceConnectionStateAtom,
  voiceJoinSourceAtom,
  voiceParticipantsAtom,
  voiceTokenAtom,
} from "./atoms";
import type { MediaRoomFactory } from "./media";
import { MICROPHONE_DENIED } from "./preflight";
import { createScriptedMedia } from "./scriptedRoom";
import { VoiceChatAvatars } from "./VoiceChatAvatars";
import { VoiceChatPanel } from "./VoiceChatPanel";
import { VoiceChatProvider } from "./VoiceChatProvider";

const EMAIL = "reader@example.com";
const MEDIA_URL = "wss://media.example.test";
const getUserMedia = vi.fn();

beforeEach(() => {
  getUserMedia.mockReset().mockResolvedValue({ getTracks: () => [{ stop: vi.fn() }] });
  Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia }, configurable: true });
});
afterEach(() => {
  Reflect.deleteProperty(navigator, "mediaDevices");
});

const roomService = (overrides: Parameters<typeof scriptedService>[0] = {}) =>
  scriptedService({
    "create-room": { body: { ok: true, roomId: "room-1" } },
    token: { body: { ok: true, token: "reader", livekitUrl: MEDIA_URL } },
    ...overrides,
  });

async function program({ service = roomService(), media = createScriptedMedia().factory, signedIn = true } = {}) {
  const cloud = createMemoryDatabase();
  if (signedIn) await signIn(cloud, cloud.control, EMAIL);
  const rendered = renderProgram(
    <VoiceChatProvider>
      <VoiceChatPanel />
      <VoiceChatAvatars />
    </VoiceChatProvider>,
    { cloud, api: service.api, media },
  );
  return { ...rendered, requests: service.requests };
}

const connectionShows = (text: string) =>
  waitFor(() => expect(screen.getByTestId("voice-connection")).toHaveTextContent(new RegExp(`^${text}$`)));

const toasts = (store: { get: (atom: typeof toastsAtom) => { message: string }[] }) =>
  store.get(toastsAtom).map((toast) => toast.message);

describe("a voice call", () => {
  test("starting sets token and address before the room id, then connects", async () => {
    const scripted = createScriptedMedia();
    let release!: () => void;
    const held = new Promise<void>((done) => (release = done));
    // The server answers only when the test says so, to see the state in between.
    const media: MediaRoomFactory = (events) => {
      const room = scripted.factory(events);
      return { ...room, connect: async (url, token) => (await held, room.connect(url, token)) };
    };
    const { store, requests } = await program({ media });
    const atRoomId: unknown[] = [];
    store.sub(currentRoomIdAtom, () =>
      atRoomId.push([store.get(currentRoomIdAtom), store.get(voiceTokenAtom), store.get(livekitUrlAtom)]),
    );

    fireEvent.click(screen.getByRole("button", { name: /Start Call/ }));
    await connectionShows("Connecting…");
    expect(atRoomId[0]).toEqual(["room-1", "reader", MEDIA_URL]);
    expect(store.get(voiceJoinSourceAtom)).toBe("created");
    expect(requests.map(({ path, body }) => [path, body])).toEqual([
      ["create-room", {}],
      ["token", { roomId: "room-1" }],
    ]);
    expect(requests.every(({ token }) => typeof token === "string" && token.startsWith("memory-"))).toBe(true);

    await act(async () => release());
    await connectionShows("Connected");
    expect(scripted.control.connects).toEqual([{ url: MEDIA_URL, token: "reader" }]);
    expect(store.get(isVoiceConnectingAtom)).toBe(false);
  });

  test("a refused microphone leaves no room and shows the denied text", async () => {
    getUserMedia.mockRejectedValue(new DOMException("denied", "NotAllowedError"));
    const { store, requests } = await program();
    fireEvent.click(screen.getByRole("button", { name: /Start Call/ }));
    await waitFor(() => expect(toasts(store)).toContain(MICROPHONE_DENIED));
    expect(store.get(currentRoomIdAtom)).toBeNull();
    expect(requests).toEqual([]);
    expect(screen.getByRole("button", { name: /Start Call/ })).toBeEnabled();
  });

  test.each([
    ["the service's message", { body: { ok: false, message: "quota" } }, "quota"],
    ["the fallback text", { status: 500, body: "boom" }, "Failed to create room"],
    ["a room id outside the accepted form", { body: { ok: true, roomId: "../books/x" } }, "Failed to create room"],
  ])("a refused room toasts %s", async (_name, answer, text) => {
    const { store, requests } = await program({ service: roomService({ "create-room": answer }) });
    fireEvent.click(screen.getByRole("button", { name: /Start Call/ }));
    await waitFor(() => expect(toasts(store)).toContain(text));
    expect(store.get(currentRoomIdAtom)).toBeNull();
    expect(requests.map(({ path }) => path)).toEqual(["create-room"]);
  });

  test("a token answer without the media address fails the start", async () => {
    const service = roomService({ token: { body: { ok: true, token: "reader" } } });
    const { store } = await program({ service });
    fireEvent.click(screen.getByRole("button", { name: /Start Call/ }));
    await waitFor(() => expect(toasts(store)).toContain("Failed to get voice token"));
    expect(store.get(currentRoomIdAtom)).toBeNull();
  });

  test("a connection error shows in the call panel and keeps the room until leaving", async () => {
    const scripted = createScriptedMedia();
    scripted.control.failNextConnect("could not reach the media server");
    const { store } = await program({ media: scripted.factory });
    fireEvent.click(screen.getByRole("button", { name: /Start Call/ }));
    await connectionShows("Connection failed");
    expect(screen.getByRole("alert")).toHaveTextContent("could not reach the media server");
    expect(store.get(currentRoomIdAtom)).toBe("room-1");
    fireEvent.click(screen.getByRole("button", { name: /Leave/ }));
    await screen.findByRole("button", { name: /Start Call/ });
    expect(store.get(currentRoomIdAtom)).toBeNull();
  });

  test("the server ending the room resets every call atom", async () => {
    const scripted = createScriptedMedia();
    const { store } = await program({ media: scripted.factory });
    fireEvent.click(screen.getByRole("button", { name: /Start Call/ }));
    await connectionShows("Connected");
    store.set(roomCreatorIdAtom, "someone");
    fireEvent.click(screen.getByRole("button", { name: "Mute" }));
    act(() => scripted.control.drop());
    await screen.findByRole("button", { name: /Start Call/ });
    expect([
      store.get(currentRoomIdAtom),
      store.get(voiceTokenAtom),
      store.get(livekitUrlAtom),
      store.get(voiceParticipantsAtom),
      store.get(isVoiceConnectingAtom),
      store.get(roomCreatorIdAtom),
      store.get(voiceJoinSourceAtom),
      store.get(isVoiceMutedAtom),
      store.get(voiceConnectionStateAtom),
    ]).toEqual([null, null, null, [], false, null, null, false, "idle"]);
  });

  test("Leave resets the call even when the connection never reports its end", async () => {
    const scripted = createScriptedMedia();
    const silent: MediaRoomFactory = (events) => ({ ...scripted.factory(events), disconnect: async () => {} });
    const { store } = await program({ media: silent });
    fireEvent.click(screen.getByRole("button", { name: /Start Call/ }));
    await connectionShows("Connected");
    fireEvent.click(screen.getByRole("button", { name: /Leave/ }));
    await screen.findByRole("button", { name: /Start Call/ });
    expect(store.get(voiceTokenAtom)).toBeNull();
    expect(store.get(voiceParticipantsAtom)).toEqual([]);
  });

  test("muted in one call, the next call starts unmuted and reads Mute", async () => {
    const scripted = createScriptedMedia();
    await program({ media: scripted.factory });
    fireEvent.click(screen.getByRole("button", { name: /Start Call/ }));
    await connectionShows("Connected");
    fireEvent.click(screen.getByRole("button", { name: "Mute" }));
    expect(screen.getByRole("button", { name: "Unmute" })).toBeInTheDocument();
    await waitFor(() => expect(scripted.control.microphone).toEqual([true, false]));
    fireEvent.click(screen.getByRole("button", { name: /Leave/ }));
    fireEvent.click(await screen.findByRole("button", { name: /Start Call/ }));
    await connectionShows("Connected");
    expect(screen.getByRole("button", { name: "Mute" })).toBeInTheDocument();
    expect(scripted.control.microphone.at(-1)).toBe(true);
  });

  test("five participants show four avatars and +1", async () => {
    const scripted = createScriptedMedia();
    await program({ media: scripted.factory });
    fireEvent.click(screen.getByRole("button", { name: /Start Call/ }));
    await connectionShows("Connected");
    const remote = ["Ann Lee", "Bo", "Cy Dee", "Di"].map((name, i) => ({ id: `p${i}`, name, isSpeaking: i === 0, isMuted: i === 1 }));
    act(() => scripted.control.setRemote(remote));
    expect(screen.getAllByTestId("voice-avatar")).toHaveLength(4);
    expect(screen.getByText("+1")).toBeInTheDocument();
    expect(screen.getAllByTestId("voice-avatar")[1]).toHaveAttribute("title", "Ann Lee (speaking)");
    expect(screen.getAllByTestId("voice-avatar")[2]).toHaveAttribute("title", "Bo (muted)");
    expect(screen.getByText("Speaking")).toBeInTheDocument();
    expect(screen.getByText("Muted")).toBeInTheDocument();
  });

  test("signed out, Start Call is disabled and says why", async () => {
    await program({ signedIn: false });
    expect(screen.getByRole("button", { name: /Start Call/ })).toBeDisabled();
    expect(screen.getByText("Sign in to start voice chat")).toBeInTheDocument();
  });
});
