// Room ids come from outside (deep links, invitation rows, the web service)
// and end up in a file name: only a conservative form is accepted anywhere.

const ROOM_ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/;

export function isSafeRoomId(value: unknown): value is string {
  return typeof value === "string" && ROOM_ID_PATTERN.test(value);
}

/**
 * The room an `ovrel://voice?roomId=…` link offers (also `ovrel:voice?…`),
 * or null for any other link, a missing or blank id, or an id outside the
 * accepted form.
 */
export function parseVoiceRoomId(link: string): string | null {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  if (url.protocol !== "ovrel:") return null;
  const firstSegment = url.pathname.replace(/^\/+/, "").split("/")[0];
  if (url.host !== "voice" && firstSegment !== "voice") return null;
  const roomId = url.searchParams.get("roomId")?.trim() ?? "";
  if (!roomId) return null;
  if (!isSafeRoomId(roomId)) {
    console.warn("Refused a voice link with a malformed room id");
    return null;
  }
  return roomId;
}
