// Test kit for voice rooms: signed-in clients of one in-memory cloud store, a
// scripted web service that records what it was asked, and a program's atom
// store wired to them.
import { render } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import type { ReactNode } from "react";
import type { MakerService } from "../account/api";
import type { CloudDatabase } from "../account/cloudTypes";
import type { MemoryControl } from "../account/memoryDb";
import { cloudDatabaseAtom, mediaRoomFactoryAtom } from "./voice/atoms";
import type { MediaRoomFactory } from "./voice/media";
import { makerServiceAtom } from "./voice/voiceService";

export async function signIn(cloud: CloudDatabase, control: MemoryControl, email: string) {
  await cloud.auth.sendMagicCode({ email });
  const { user } = await cloud.auth.signInWithMagicCode({ email, code: control.lastCode(email)! });
  return user;
}

type Answer = { status?: number; body: unknown };
type Route = "create-room" | "token" | "invite" | "book-url";

/** A web service answering from a script per path; unscripted paths answer `{ok: false}`. */
export function scriptedService(script: Partial<Record<Route, Answer | ((body: Record<string, unknown>) => Answer)>>) {
  const requests: { path: Route; body: Record<string, unknown>; token?: string }[] = [];
  const call = async (path: Route, body: Record<string, unknown>, headers?: Record<string, string>) => {
    requests.push({ path, body, token: headers?.token });
    const entry = script[path];
    const answer = typeof entry === "function" ? entry(body) : (entry ?? { body: { ok: false } });
    const status = answer.status ?? 200;
    return status < 300
      ? { data: answer.body as never, error: null, status }
      : { data: null, error: { status, value: answer.body }, status };
  };
  const api = {
    voice: {
      "create-room": { post: (body: Record<string, unknown>, o?: { headers?: Record<string, string> }) => call("create-room", body, o?.headers) },
      token: { post: (body: Record<string, unknown>, o?: { headers?: Record<string, string> }) => call("token", body, o?.headers) },
      invite: { post: (body: Record<string, unknown>, o?: { headers?: Record<string, string> }) => call("invite", body, o?.headers) },
      "book-url": {
        get: (o: { query: Record<string, unknown>; headers?: Record<string, string> }) => call("book-url", o.query, o.headers),
      },
    },
  } as unknown as MakerService;
  return { api, requests };
}

/** One program: its own atom store over the given cloud client, service and media server. */
export function renderProgram(
  ui: ReactNode,
  { cloud, api, media }: { cloud: CloudDatabase; api: MakerService; media?: MediaRoomFactory },
) {
  const store = createStore();
  store.set(cloudDatabaseAtom, cloud);
  store.set(makerServiceAtom, { client: api });
  if (media) store.set(mediaRoomFactoryAtom, { create: media });
  const view = render(<Provider store={store}>{ui}</Provider>);
  return { store, ...view };
}
