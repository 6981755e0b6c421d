import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, test } from "vitest";
import { createMemoryDatabase } from "../../account/memoryDb";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { renderProgram, scriptedService, signIn } from "../testRoom";
import { currentRoomIdAtom, pendingRoomIdAtom, showVoiceJoinPromptAtom } from "./atoms";
import { parseVoiceRoomId } from "./roomId";
import { useIncomingVoiceInvites } from "./useIncomingVoiceInvites";
import { useVoiceDeepLink } from "./useVoiceDeepLink";
import { VoiceJoinPrompt } from "./VoiceJoinPrompt";

const INVITEE = "reader@example.com";
let bridge: FakeBridge;
let notifications: unknown[];

beforeEach(() => {
  notifications = [];
  bridge = installFakeBridge({
    commands: {
      "plugin:notification|is_permission_granted": () => true,
      "plugin:notification|notify": (args) => void notifications.push(args.options),
      "plugin:deep-link|get_current": () => null,
    },
  });
});

function Watcher({ email }: { email: string }) {
  useIncomingVoiceInvites(email);
  useVoiceDeepLink();
  return <VoiceJoinPrompt />;
}

/** The invitee's program; `pending` rooms are invited before it starts watching. */
async function invitee(pending: string[] = []) {
  const cloud = createMemoryDatabase();
  await signIn(cloud, cloud.control, INVITEE);
  for (const roomId of pending) await cloud.transact(invite(cloud, { roomId }));
  const program = renderProgram(<Watcher email={INVITEE} />, { cloud, api: scriptedService({}).api });
  return { cloud, ...program };
}

let next = 0;
function invite(cloud: ReturnType<typeof createMemoryDatabase>, fields: Record<string, unknown>) {
  const id = `invite-${++next}`;
  return cloud.tx.voiceInvites[id].update({
    inviteKey: id,
    inviterEmail: "friend@example.com",
    inviteeEmail: INVITEE,
    status: "pending",
    createdAt: Date.now(),
    ...fields,
  });
}

const rows = (cloud: ReturnType<typeof createMemoryDatabase>) => cloud.control.rows("voiceInvites");

describe("incoming invitations", () => {
  test("a new row raises one notification and opens the prompt; one for the current room is only acknowledged", async () => {
    const { cloud, store } = await invitee(["old-room"]);
    await act(() => cloud.transact(invite(cloud, { roomId: "room-2" })));

    await screen.findByRole("dialog", { name: "Voice Chat Invitation" });
    expect(store.get(pendingRoomIdAtom)).toBe("room-2");
    expect(notifications).toEqual([{ title: "Read together", body: "friend@example.com invited you to a voice chat" }]);
    await waitFor(() => expect(rows(cloud).find((row) => row.roomId === "room-2")?.notifiedAt).toEqual(expect.any(Number)));
    // Pending when watching began: the baseline, never announced nor acknowledged.
    expect(rows(cloud).find((row) => row.roomId === "old-room")?.notifiedAt).toBeUndefined();

    fireEvent.click(screen.getByRole("button", { name: "Decline" }));
    act(() => store.set(currentRoomIdAtom, "room-2"));
    await act(() => cloud.transact(invite(cloud, { roomId: "room-2" })));
    await waitFor(() => expect(rows(cloud).filter((row) => row.notifiedAt).length).toBe(2));
    expect(notifications).toHaveLength(1);
    expect(store.get(showVoiceJoinPromptAtom)).toBe(false);
  });

  test("two new rows in one update are both acknowledged and only the newer is announced; stale and odd rooms are not", async () => {
    const { cloud, store } = await invitee();
    const now = Date.now();
    await act(() =>
      cloud.transact([
        invite(cloud, { roomId: "older", createdAt: now - 1000 }),
        invite(cloud, { roomId: "newer", createdAt: now }),
        invite(cloud, { roomId: "stale", createdAt: now - 301_000 }),
      ]),
    );
    await screen.findByRole("dialog", { name: "Voice Chat Invitation" });
    expect(store.get(pendingRoomIdAtom)).toBe("newer");
    expect(notifications).toHaveLength(1);
    await waitFor(() =>
      expect(rows(cloud).filter((row) => row.notifiedAt).map((row) => row.roomId).sort()).toEqual(["newer", "older"]),
    );

    fireEvent.click(screen.getByRole("button", { name: "Decline" }));
    await act(() => cloud.transact(invite(cloud, { roomId: "../books/x" })));
    expect(store.get(showVoiceJoinPromptAtom)).toBe(false);
    expect(notifications).toHaveLength(1);
  });
});

describe("voice links", () => {
  test.each([
    ["ovrel://voice?roomId=abc", "abc"],
    ["ovrel:voice?roomId=abc", "abc"],
    ["ovrel://voice?roomId=%20abc%20", "abc"],
    ["ovrel:///voice?roomId=abc", "abc"],
    ["ovrel://voice", null],
    ["ovrel://voice?roomId=%20", null],
    ["https://voice?roomId=abc", null],
    ["ovrel://oauth?roomId=abc", null],
    ["ovrel://voice?roomId=..%2Fbooks%2Fx", null],
    ["ovrel://voice?roomId=a%00b", null],
    [`ovrel://voice?roomId=${"a".repeat(129)}`, null],
    ["not a link", null],
  ])("%s offers %s", (link, room) => {
    expect(parseVoiceRoomId(link)).toBe(room);
  });

  test("a link of a later launch opens the prompt, the first voice link of the batch wins, a hostile one does nothing", async () => {
    const { store } = await invitee();
    await waitFor(() => expect(bridge.calls.some(({ cmd }) => cmd === "plugin:deep-link|get_current")).toBe(true));
    act(() => bridge.emit("deep-link://new-url", ["ovrel://voice?roomId=../books/x"]));
    expect(store.get(showVoiceJoinPromptAtom)).toBe(false);
    act(() => bridge.emit("deep-link://new-url", ["ovrel://oauth?code=1", "ovrel://voice?roomId=first", "ovrel://voice?roomId=second"]));
    await screen.findByRole("dialog", { name: "Voice Chat Invitation" });
    expect(store.get(pendingRoomIdAtom)).toBe("first");
  });
});
