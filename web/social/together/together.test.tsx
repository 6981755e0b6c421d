import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import type { CloudDatabase } from "../../account/cloudTypes";
import { createMemoryDatabase } from "../../account/memoryDb";
import { currentBookIdAtom, foliateViewAtom, lastLocationAtom } from "../../reader/atoms";
import type { FoliateLocation, FoliateView } from "../../reader/foliate";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { renderProgram, scriptedService, signIn } from "../testRoom";
import { currentRoomIdAtom, currentUserIdAtom, roomCreatorIdAtom } from "../voice/atoms";
import {
  isSessionBookOpenedAtom,
  isSessionBookLoadingAtom,
  leaderFocalCfiAtom,
  sessionBookDataAtom, sessionBookMetadataAtom, sessionBookSourceAtom } from "./atoms";
import { getColorForUser, LEADER_FOCAL_COLOR } from "./cursors";
import { useFollowerFocalSync, useLeaderFocalPoint, useParticipantCursors, useParticipantPositionBroadcast } from "./focalPoint";
import { JumpToLeaderButton, JumpToLeaderCompact } from "./JumpToLeader";
import { getSessionBookPath } from "./sessionBooks";
import { VoiceBookSyncManager } from "./useVoiceBookSync";

const ROOM = "room-1";
const LEADER_BOOK = Uint8Array.from([0x50, 0x4b, 0x03, 0x04, 1, 2, 3, 4, 5, 250, 0]);

// The place the web service hands out for downloading the shared book.
let server: Server;
let origin: string;
let downloads: string[];
beforeAll(async () => {
  server = createServer((request, response) => {
    downloads.push(request.url ?? "");
    if (request.url === "/shared.epub") {
      response.writeHead(200, { "content-type": "application/epub+zip" });
      response.end(Buffer.from(LEADER_BOOK));
    } else {
      response.writeHead(404);
      response.end("missing");
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

let bridge: FakeBridge;
beforeEach(() => {
  downloads = [];
  bridge = installFakeBridge({
    commands: {
      "plugin:path|resolve_directory": (args) => bridge.folders[args.directory as keyof FakeBridge["folders"]],
      "plugin:path|join": (args) => join(...(args.paths as string[])),
    },
  });
});

/** Two readers' programs on one cloud store: the room's creator and a follower. */
async function twoReaders() {
  const leaderCloud = createMemoryDatabase();
  const followerCloud = leaderCloud.control.newClient();
  const leader = await signIn(leaderCloud, leaderCloud.control, "lead@example.com");
  const follower = await signIn(followerCloud, leaderCloud.control, "follow@example.com");
  await leaderCloud.transact(
    leaderCloud.tx.voiceRooms["room-row"].update({ roomId: ROOM, creatorId: leader.id, createdAt: Date.now(), active: true }),
  );
  await leaderCloud.transact(
    leaderCloud.tx.books["leader-book"].update({
      title: "Moby Dick",
      author: "Herman Melville",
      key: "urn:moby",
      storagePath: `${leader.id}/books/leader-book/moby.epub`,
      fileHash: "h",
      originalFilename: "moby.epub",
      uploadedAt: Date.now(),
      userId: leader.id,
    }),
  );
  return { leaderCloud, followerCloud, leader, follower, room: () => leaderCloud.control.rows("voiceRooms")[0] };
}

function inRoom(store: ReturnType<typeof renderProgram>["store"], userId: string) {
  act(() => {
    store.set(currentUserIdAtom, userId);
    store.set(currentRoomIdAtom, ROOM);
  });
}

describe("the shared book", () => {
  async function leaderShares() {
    const readers = await twoReaders();
    const lead = renderProgram(<VoiceBookSyncManager />, { cloud: readers.leaderCloud, api: scriptedService({}).api });
    act(() => lead.store.set(currentBookIdAtom, "leader-book"));
    inRoom(lead.store, readers.leader.id);
    await waitFor(() => expect(readers.room().sharedBookId).toBe("leader-book"));
    expect(readers.room()).toMatchObject({ sharedBookTitle: "Moby Dick", sharedBookContentKey: "urn:moby" });
    return readers;
  }

  function followerProgram(cloud: CloudDatabase, bookUrl: Parameters<typeof scriptedService>[0]["book-url"]) {
    const service = scriptedService({ "book-url": bookUrl });
    return { ...renderProgram(<VoiceBookSyncManager />, { cloud, api: service.api }), requests: service.requests };
  }

  test("a follower that owns the same content opens its own copy without asking the service", async () => {
    const { followerCloud, follower } = await leaderShares();
    const own = Uint8Array.from([0x50, 0x4b, 0x03, 0x04, 9, 9, 9]);
    await followerCloud.transact(
      followerCloud.tx.books["own-book"].update({
        title: "Moby Dick",
        key: "urn:moby",
        storagePath: `${follower.id}/books/own-book/own.epub`,
        fileHash: "h2",
        originalFilename: "own.epub",
        uploadedAt: Date.now(),
        userId: follower.id,
      }),
    );
    mkdirSync(join(bridge.folders.AppLocalData, "books"), { recursive: true });
    writeFileSync(join(bridge.folders.AppLocalData, "books", "own.epub"), own);

    const { store, requests } = followerProgram(followerCloud, { body: { ok: true, downloadUrl: `${origin}/shared.epub` } });
    inRoom(store, follower.id);
    await waitFor(() => expect(store.get(sessionBookDataAtom)).toEqual(own));
    expect(store.get(sessionBookSourceAtom)).toBe("local");
    expect(store.get(sessionBookMetadataAtom)).toMatchObject({ bookId: "own-book", contentKey: "urn:moby" });
    expect(requests).toEqual([]);
    expect(downloads).toEqual([]);
  });

  test("a follower without it downloads the leader's book into session-books", async () => {
    const { followerCloud, follower } = await leaderShares();
    const { store, requests } = followerProgram(followerCloud, {
      body: { ok: true, downloadUrl: `${origin}/shared.epub`, bookId: "leader-book", title: "Moby Dick", contentKey: "urn:moby" },
    });
    inRoom(store, follower.id);
    await waitFor(() => expect(store.get(sessionBookSourceAtom)).toBe("downloaded"));
    const file = join(bridge.folders.AppLocalData, "session-books", `${ROOM}.epub`);
    expect(new Uint8Array(readFileSync(file))).toEqual(LEADER_BOOK);
    expect(store.get(sessionBookDataAtom)).toEqual(LEADER_BOOK);
    expect(store.get(sessionBookMetadataAtom)).toMatchObject({ bookId: "leader-book", author: "", contentKey: "urn:moby" });
    expect(requests.map(({ path, body }) => [path, body])).toEqual([["book-url", { roomId: ROOM }]]);
  });

  test("a failed download leaves no book and is not tried again for that sharing", async () => {
    const { followerCloud, follower, leaderCloud } = await leaderShares();
    const { store, requests } = followerProgram(followerCloud, { body: { ok: true, downloadUrl: `${origin}/gone.epub` } });
    inRoom(store, follower.id);
    await waitFor(() => expect(downloads).toEqual(["/gone.epub"]));
    await waitFor(() => expect(store.get(isSessionBookLoadingAtom)).toBe(false));
    // The room row changes again (the leader reads on): still no second try.
    await act(() => leaderCloud.transact(leaderCloud.tx.voiceRooms["room-row"].update({ focalCfi: "epubcfi(/6/2!/4/2)" })));
    await new Promise((done) => setTimeout(done, 50));
    expect(downloads).toEqual(["/gone.epub"]);
    expect(requests).toHaveLength(1);
    expect(store.get(sessionBookDataAtom)).toBeNull();
    expect(existsSync(join(bridge.folders.AppLocalData, "session-books", `${ROOM}.epub`))).toBe(false);
  });
});

test("a room id outside the accepted form never becomes a session-book path", async () => {
  for (const roomId of ["../books/x", "a/b", "", "x".repeat(129)]) {
    await expect(getSessionBookPath(roomId)).rejects.toThrow("malformed room id");
  }
  expect(await getSessionBookPath("room_1-a")).toBe(join(bridge.folders.AppLocalData, "session-books", "room_1-a.epub"));
});

const location = (cfi: string) => ({ cfi, fraction: 0 }) as FoliateLocation;

describe("positions", () => {
  test("ten page turns within 400 ms give one focal-point write", async () => {
    const { leaderCloud, leader, room } = await twoReaders();
    function Publisher() {
      useLeaderFocalPoint();
      return null;
    }
    const transact = vi.spyOn(leaderCloud, "transact");
    vi.useFakeTimers();
    try {
      const { store } = renderProgram(<Publisher />, { cloud: leaderCloud, api: scriptedService({}).api });
      act(() => store.set(roomCreatorIdAtom, leader.id));
      inRoom(store, leader.id);
      for (let page = 1; page <= 10; page++) {
        act(() => store.set(lastLocationAtom, location(`epubcfi(/6/${page * 2}!/4/2)`)));
        await act(async () => void vi.advanceTimersByTime(40));
      }
      await act(async () => void vi.advanceTimersByTime(600));
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(room().focalCfi).toBe("epubcfi(/6/20!/4/2)"));
    expect(transact).toHaveBeenCalledTimes(1);
  });

  test("two followers at one position appear to the leader as one cursor; leaving removes a member's row", async () => {
    const { leaderCloud, followerCloud, leader, follower } = await twoReaders();
    const secondCloud = leaderCloud.control.newClient();
    const second = await signIn(secondCloud, leaderCloud.control, "second@example.com");
    const cfi = "epubcfi(/6/4!/4/2/1:0)";

    function Broadcaster() {
      useParticipantPositionBroadcast();
      return null;
    }
    const followers = [
      { cloud: followerCloud, user: follower },
      { cloud: secondCloud, user: second },
    ].map(({ cloud, user }) => {
      const program = renderProgram(<Broadcaster />, { cloud, api: scriptedService({}).api });
      inRoom(program.store, user.id);
      act(() => program.store.set(lastLocationAtom, location(cfi)));
      return program;
    });
    const positions = () => leaderCloud.control.rows("voiceParticipantPositions");
    await waitFor(() => expect(positions()).toHaveLength(2), { timeout: 3000 });
    expect(positions()[0]).toMatchObject({ posKey: `${ROOM}-${follower.id}`, positionCfi: cfi, displayName: "follow" });
    expect(leaderCloud.control.linked("voiceParticipantPositions", positions()[0].id, "room")).toEqual(["room-row"]);

    const view = Object.assign(new EventTarget(), {
      addAnnotation: vi.fn(async () => ({})),
      deleteAnnotation: vi.fn(async () => undefined),
    }) as unknown as FoliateView & { addAnnotation: ReturnType<typeof vi.fn>; deleteAnnotation: ReturnType<typeof vi.fn> };
    function Cursors() {
      useParticipantCursors(view);
      return null;
    }
    const lead = renderProgram(<Cursors />, { cloud: leaderCloud, api: scriptedService({}).api });
    act(() => lead.store.set(roomCreatorIdAtom, leader.id));
    inRoom(lead.store, leader.id);
    await waitFor(() => expect(view.addAnnotation).toHaveBeenCalled());
    expect(view.addAnnotation.mock.calls).toEqual([[{ value: cfi, color: getColorForUser(follower.id) }]]);

    // An overlay built anew gets its cursors again.
    act(() => void view.dispatchEvent(new Event("create-overlay")));
    expect(view.addAnnotation).toHaveBeenCalledTimes(2);

    followers[0].unmount();
    await waitFor(() => expect(positions().map((row) => row.userId)).toEqual([second.id]));
    expect(view.deleteAnnotation).not.toHaveBeenCalled();
    followers[1].unmount();
    await waitFor(() => expect(view.deleteAnnotation).toHaveBeenCalledWith({ value: cfi }));
  });
});

/** A book view that records the cursors drawn on it and where it was sent. */
function recordingView() {
  return Object.assign(new EventTarget(), {
    addAnnotation: vi.fn(async () => ({})),
    deleteAnnotation: vi.fn(async () => undefined),
    goTo: vi.fn(async () => undefined),
  }) as unknown as FoliateView & Record<"addAnnotation" | "deleteAnnotation" | "goTo", ReturnType<typeof vi.fn>>;
}

describe("following the leader", () => {
  async function follower() {
    const { followerCloud, follower, leader } = await twoReaders();
    const view = recordingView();
    function Follower() {
      useFollowerFocalSync(view);
      return (
        <>
          <JumpToLeaderCompact />
          <JumpToLeaderButton />
        </>
      );
    }
    const program = renderProgram(<Follower />, { cloud: followerCloud, api: scriptedService({}).api });
    act(() => {
      program.store.set(roomCreatorIdAtom, leader.id);
      program.store.set(foliateViewAtom, view);
      program.store.set(isSessionBookOpenedAtom, true);
    });
    inRoom(program.store, follower.id);
    return { ...program, view };
  }

  test("the leader's cursor follows the leader; the book goes there once per room", async () => {
    const { store, view } = await follower();
    act(() => store.set(leaderFocalCfiAtom, "epubcfi(/6/2!/4/2)"));
    await waitFor(() => expect(view.addAnnotation).toHaveBeenCalledWith({ value: "epubcfi(/6/2!/4/2)", color: LEADER_FOCAL_COLOR }));
    expect(view.goTo.mock.calls).toEqual([["epubcfi(/6/2!/4/2)"]]);

    act(() => store.set(leaderFocalCfiAtom, "epubcfi(/6/4!/4/2)"));
    await waitFor(() => expect(view.deleteAnnotation).toHaveBeenCalledWith({ value: "epubcfi(/6/2!/4/2)" }));
    await waitFor(() => expect(view.addAnnotation).toHaveBeenLastCalledWith({ value: "epubcfi(/6/4!/4/2)", color: LEADER_FOCAL_COLOR }));
    expect(view.goTo).toHaveBeenCalledTimes(1);
    act(() => void view.dispatchEvent(new Event("create-overlay")));
    expect(view.addAnnotation).toHaveBeenCalledTimes(3);
  });

  test("at the leader's position the panel says Following leader; a page turn brings the jump back", async () => {
    const { store, view } = await follower();
    act(() => {
      store.set(leaderFocalCfiAtom, "epubcfi(/6/2!/4/2)");
      store.set(lastLocationAtom, location("epubcfi(/6/2!/4/2)"));
    });
    expect(screen.getByRole("button", { name: "Following leader" })).toBeDisabled();
    expect(screen.queryByRole("button", { name: /Jump to Leader/ })).toBeNull();

    act(() => store.set(lastLocationAtom, location("epubcfi(/6/4!/4/2)")));
    expect(screen.getByRole("button", { name: /Jump to leader/ })).toBeEnabled();
    fireEvent.click(screen.getByRole("button", { name: /Jump to Leader/ }));
    expect(view.goTo).toHaveBeenLastCalledWith("epubcfi(/6/2!/4/2)");
  });
});
