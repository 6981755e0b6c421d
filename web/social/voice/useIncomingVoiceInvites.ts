// Watches the signed-in user's pending invitations: new ones are acknowledged
// in the cloud, and the newest is announced with a system notification and
// the join prompt. Invitations already pending when watching starts, and old
// ones, are never announced.
import { useAtomValue, useStore } from "jotai";
import { useEffect, useRef } from "react";
import type { CloudRow } from "../../account/cloudTypes";
import { isPermissionGranted, requestPermission, sendNotification } from "../../platform/system";
import { cloudDatabaseAtom, currentRoomIdAtom, pendingRoomIdAtom, showVoiceJoinPromptAtom } from "./atoms";
import { isSafeRoomId } from "./roomId";

export const FRESH_WINDOW_MS = 300_000;

export async function notifyInvite(inviterEmail: string): Promise<void> {
  try {
    let granted = await isPermissionGranted();
    if (!granted) granted = (await requestPermission()) === "granted";
    if (!granted) return;
    await sendNotification({ title: "Read together", body: `${inviterEmail} invited you to a voice chat` });
  } catch (error) {
    console.error("Failed to send invite notification:", error);
  }
}

export function useIncomingVoiceInvites(email?: string | null): void {
  const store = useStore();
  const cloud = useAtomValue(cloudDatabaseAtom);
  const { data } = cloud.useQuery(
    email ? { voiceInvites: { $: { where: { inviteeEmail: email, status: "pending" } } } } : null,
  );
  const watch = useRef<{ email: string | null; baseline: boolean; seen: Set<string> }>({
    email: null,
    baseline: false,
    seen: new Set(),
  });

  useEffect(() => {
    if (watch.current.email !== (email ?? null)) watch.current = { email: email ?? null, baseline: false, seen: new Set() };
    const rows = data?.voiceInvites;
    if (!email || !rows) return;
    const { seen } = watch.current;
    if (!watch.current.baseline) {
      watch.current.baseline = true;
      for (const row of rows) seen.add(row.id);
      return;
    }
    const now = Date.now();
    const fresh = rows.filter((row) => !seen.has(row.id) && now - (Number(row.createdAt) || 0) < FRESH_WINDOW_MS);
    if (fresh.length === 0) return;
    for (const row of fresh) seen.add(row.id);

    const unacknowledged = fresh.filter((row) => row.notifiedAt === undefined || row.notifiedAt === null);
    if (unacknowledged.length > 0) {
      cloud
        .transact(unacknowledged.map((row) => cloud.tx.voiceInvites[row.id].update({ notifiedAt: now })))
        .catch((error: unknown) => console.error("Failed to ack voice invite:", error));
    }

    const newest = fresh.reduce((best: CloudRow, row) =>
      (Number(row.createdAt) || 0) > (Number(best.createdAt) || 0) ? row : best,
    );
    // A room id from a row is outside input: an odd one is acknowledged but never offered.
    if (!isSafeRoomId(newest.roomId) || newest.roomId === store.get(currentRoomIdAtom)) return;
    void notifyInvite(String(newest.inviterEmail ?? ""));
    if (!store.get(showVoiceJoinPromptAtom)) {
      store.set(pendingRoomIdAtom, newest.roomId);
      store.set(showVoiceJoinPromptAtom, true);
    }
  }, [email, data, cloud, store]);
}
