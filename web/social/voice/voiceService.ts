// The call's operations on the maker's web service. A reply counts as failed
// when the call fails, when `ok` is not true, or when a field the caller needs
// is missing; the service's own `message` is kept for the user.
import { atom } from "jotai";
import { api_default, type MakerService, type ServiceResult } from "../../account/api";
import type { CloudUser } from "../../account/cloudTypes";
import { serviceHeaders } from "../../account/api";
import { isSafeRoomId } from "./roomId";

/**
 * The service client this program uses (a scripted one in tests). Held in an
 * object: the client is a callable proxy, which an atom would take for a getter.
 */
export const makerServiceAtom = atom<{ client: MakerService }>({ client: api_default });

export type ServiceAnswer<T> = { ok: true; value: T } | { ok: false; message?: string };

type Reply = { ok?: boolean; message?: string };

async function answer<R extends Reply, K extends keyof R>(
  call: Promise<ServiceResult<R>>,
  needed: readonly K[],
): Promise<ServiceAnswer<R & Required<Pick<R, K>>>> {
  const { data, error } = await call;
  const body = (data ?? (error?.value as R | undefined)) ?? null;
  const message = typeof body?.message === "string" && body.message ? body.message : undefined;
  if (!data || data.ok !== true || needed.some((field) => data[field] === undefined || data[field] === null || data[field] === "")) {
    return { ok: false, message };
  }
  return { ok: true, value: data as R & Required<Pick<R, K>> };
}

type Signed = Pick<CloudUser, "refresh_token">;

export async function createRoom(api: MakerService, user: Signed): Promise<ServiceAnswer<{ roomId: string }>> {
  const reply = await answer(api.voice["create-room"].post({}, serviceHeaders(user)), ["roomId"] as const);
  // The id becomes part of links and file names: an odd one is no room at all.
  if (reply.ok && !isSafeRoomId(reply.value.roomId)) return { ok: false };
  return reply;
}

export function fetchVoiceToken(api: MakerService, user: Signed, roomId: string) {
  return answer(api.voice.token.post({ roomId }, serviceHeaders(user)), ["token", "livekitUrl"] as const);
}

export function sendVoiceInvite(api: MakerService, user: Signed, roomId: string, email: string) {
  return answer(api.voice.invite.post({ roomId, email }, serviceHeaders(user)), [] as const);
}

export function fetchSharedBookUrl(api: MakerService, user: Signed, roomId: string) {
  return answer(api.voice["book-url"].get({ query: { roomId }, ...serviceHeaders(user) }), ["downloadUrl"] as const);
}
