// Positions while reading together: the leader publishes where it reads,
// followers see it as a cursor and are taken there once, every member
// publishes its own position, and the leader sees the others as cursors.
import { lookup } from "@instantdb/react";
import { useAtomValue } from "jotai";
import { useEffect, useRef } from "react";
import type { CloudDatabase } from "../../account/cloudTypes";
import { lastLocationAtom } from "../../reader/atoms";
import type { FoliateView } from "../../reader/foliate";
import { cloudDatabaseAtom, currentRoomIdAtom, currentUserIdAtom } from "../voice/atoms";
import { useSignedInUser } from "../voice/useVoiceCall";
import { isSessionBookOpenedAtom, isVoiceFollowerAtom, isVoiceLeaderDerivedAtom, leaderFocalCfiAtom } from "./atoms";
import { drawCursor, eraseCursor, getColorForUser, LEADER_FOCAL_COLOR, onOverlayRebuild } from "./cursors";
import { roomRow } from "./useVoiceBookSync";

export const FOCAL_POINT_DEBOUNCE_MS = 500;
export const POSITION_DEBOUNCE_MS = 1_000;

export const positionKey = (roomId: string, userId: string) => `${roomId}-${userId}`;

/** A trailing debounce whose pending call is cancelled when the component goes. */
function useTrailing(delayMs: number) {
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  return useRef({
    schedule(run: () => void) {
      clearTimeout(timer.current);
      timer.current = setTimeout(run, delayMs);
    },
    cancel() {
      clearTimeout(timer.current);
    },
  }).current;
}

const logFailure = (what: string) => (error: unknown) => console.error(what, error);

export function useLeaderFocalPoint(): void {
  const cloud = useAtomValue(cloudDatabaseAtom);
  const roomId = useAtomValue(currentRoomIdAtom);
  const isLeader = useAtomValue(isVoiceLeaderDerivedAtom);
  const cfi = useAtomValue(lastLocationAtom)?.cfi;
  const handedOn = useRef<string | null>(null);
  const debounce = useTrailing(FOCAL_POINT_DEBOUNCE_MS);

  useEffect(() => {
    if (!isLeader || !roomId || !cfi || cfi === handedOn.current) return;
    handedOn.current = cfi;
    debounce.schedule(() => {
      cloud.transact(roomRow(cloud, roomId).update({ focalCfi: cfi })).catch(logFailure("Failed to publish the focal point:"));
    });
  }, [cloud, isLeader, roomId, cfi, debounce]);
}

export function useFollowerFocalSync(view: FoliateView | undefined): void {
  const roomId = useAtomValue(currentRoomIdAtom);
  const isFollower = useAtomValue(isVoiceFollowerAtom);
  const opened = useAtomValue(isSessionBookOpenedAtom);
  const leaderCfi = useAtomValue(leaderFocalCfiAtom);
  const drawn = useRef<string | null>(null);
  const current = useRef<string | null>(null);
  const jumpedInRoom = useRef<string | null>(null);
  current.current = leaderCfi;
  const active = Boolean(view && isFollower && opened && leaderCfi && roomId);

  useEffect(() => {
    drawn.current = null;
  }, [view]);

  useEffect(() => {
    if (!active || !view || !leaderCfi) return;
    void (async () => {
      if (drawn.current && drawn.current !== leaderCfi) {
        await eraseCursor(view, drawn.current);
        drawn.current = null;
      }
      const ok = await drawCursor(view, leaderCfi, LEADER_FOCAL_COLOR);
      if (ok && current.current === leaderCfi) drawn.current = leaderCfi;
    })();
    if (jumpedInRoom.current !== roomId) {
      jumpedInRoom.current = roomId;
      void view.goTo(leaderCfi).catch(logFailure("Failed to go to the leader's position:"));
    }
  }, [active, view, leaderCfi, roomId]);

  useEffect(() => {
    if (!active || !view) return;
    return onOverlayRebuild(view, () => {
      if (current.current) void drawCursor(view, current.current, LEADER_FOCAL_COLOR);
    });
  }, [active, view]);
}

function deletePosition(cloud: CloudDatabase, roomId: string, userId: string) {
  cloud
    .transact(cloud.tx.voiceParticipantPositions[lookup("posKey", positionKey(roomId, userId))].delete())
    .catch(logFailure("Failed to remove the reading position:"));
}

export function useParticipantPositionBroadcast(): void {
  const cloud = useAtomValue(cloudDatabaseAtom);
  const roomId = useAtomValue(currentRoomIdAtom);
  const userId = useAtomValue(currentUserIdAtom);
  const email = useSignedInUser()?.email;
  const displayName = typeof email === "string" && email.includes("@") ? email.split("@")[0] : "";
  const cfi = useAtomValue(lastLocationAtom)?.cfi;
  const handedOn = useRef<string | null>(null);
  const debounce = useTrailing(POSITION_DEBOUNCE_MS);

  // Leaving the room, another user, or the book view closing: the row goes.
  useEffect(() => {
    if (!roomId || !userId) return;
    return () => {
      debounce.cancel();
      handedOn.current = null;
      deletePosition(cloud, roomId, userId);
    };
  }, [cloud, roomId, userId, debounce]);

  useEffect(() => {
    if (!roomId || !userId || !cfi) return;
    const pair = JSON.stringify([cfi, displayName]);
    if (pair === handedOn.current) return;
    handedOn.current = pair;
    debounce.schedule(() => {
      const key = positionKey(roomId, userId);
      cloud
        .transact(
          cloud.tx.voiceParticipantPositions[lookup("posKey", key)]
            .update({ userId, roomId, positionCfi: cfi, displayName, updatedAt: Date.now() })
            .link({ room: lookup("roomId", roomId) }),
        )
        .catch(logFailure("Failed to publish the reading position:"));
    });
  }, [cloud, roomId, userId, cfi, displayName, debounce]);
}

export function useVoiceFocalPoint(view: FoliateView | undefined): void {
  useLeaderFocalPoint();
  useFollowerFocalSync(view);
  useParticipantPositionBroadcast();
}

export function useParticipantCursors(view: FoliateView | undefined): void {
  const cloud = useAtomValue(cloudDatabaseAtom);
  const roomId = useAtomValue(currentRoomIdAtom);
  const userId = useAtomValue(currentUserIdAtom);
  const isLeader = useAtomValue(isVoiceLeaderDerivedAtom);
  const active = Boolean(isLeader && roomId && view);
  const { data } = cloud.useQuery(active && roomId ? { voiceParticipantPositions: { $: { where: { roomId } } } } : null);
  const drawn = useRef<{ view: FoliateView | undefined; cursors: Map<string, string> }>({ view: undefined, cursors: new Map() });
  const wanted = useRef(new Map<string, string>());

  useEffect(() => {
    if (!active || !view) return;
    const cursors = new Map<string, string>();
    for (const row of data?.voiceParticipantPositions ?? []) {
      if (row.userId === userId || typeof row.positionCfi !== "string" || !row.positionCfi) continue;
      if (!cursors.has(row.positionCfi)) cursors.set(row.positionCfi, getColorForUser(String(row.userId)));
    }
    wanted.current = cursors;
    if (drawn.current.view !== view) drawn.current = { view, cursors: new Map() };
    const previous = drawn.current.cursors;
    for (const cfi of previous.keys()) if (!cursors.has(cfi)) void eraseCursor(view, cfi);
    for (const [cfi, color] of cursors) if (previous.get(cfi) !== color) void drawCursor(view, cfi, color);
    drawn.current.cursors = cursors;
  }, [active, view, data, userId]);

  useEffect(() => {
    if (!active || !view) return;
    return onOverlayRebuild(view, () => {
      for (const [cfi, color] of wanted.current) void drawCursor(view, cfi, color);
    });
  }, [active, view]);
}
