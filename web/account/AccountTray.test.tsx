import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { freshStore } from "../test/jotai";
import { isOnlineAtom } from "../shell/connectivity";
import { toastsAtom } from "../shell/toasts";
import { ensureAccount } from "./account";
import { AccountTray } from "./AccountTray";
import { db, memoryControl } from "./db";

const { invitePost } = vi.hoisted(() => ({ invitePost: vi.fn() }));
vi.mock("./api", async (original) => ({
  ...(await original<typeof import("./api")>()),
  api_default: { invite: { post: invitePost } },
}));

async function signIn(email = "reader@example.com") {
  await db.auth.sendMagicCode({ email });
  return (await db.auth.signInWithMagicCode({ email, code: memoryControl()!.lastCode(email)! })).user;
}

function renderTray(online = true) {
  const { store, wrapper } = freshStore();
  store.set(isOnlineAtom, online);
  const onClose = vi.fn();
  render(<AccountTray open onClose={onClose} />, { wrapper });
  const toasts = () => store.get(toastsAtom).map((toast) => `${toast.type}: ${toast.message}`);
  return { onClose, toasts };
}

beforeEach(() => invitePost.mockReset());
afterEach(() => memoryControl()!.reset());

describe("the account tray", () => {
  test("shows nothing while signed out", () => {
    renderTray();
    expect(screen.queryByRole("dialog", { name: "Account" })).toBeNull();
  });

  test.each([
    [undefined, "Free plan", "Upgrade", "Upgrading is coming soon"],
    ["pro", "Pro plan", "Manage", "Managing your plan is coming soon"],
    ["gold", "Free plan", "Upgrade", "Upgrading is coming soon"],
  ])("a plan of %s reads %s", async (plan, label, button, toast) => {
    const user = await signIn();
    if (plan) await db.transact(db.tx.accounts[db.id()].update({ userId: user.id, plan, createdAt: 1, updatedAt: 1 }));
    const { toasts } = renderTray();
    expect(screen.getByText(label)).toBeInTheDocument();
    expect(screen.getByText("R")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(toasts()).toEqual([`info: ${toast}`]);
  });

  test("sends an invitation with the user's token, and says so", async () => {
    const user = await signIn();
    invitePost.mockResolvedValueOnce({ data: { ok: true }, error: null, status: 200 });
    const { toasts } = renderTray();
    fireEvent.change(screen.getByLabelText("Invite a friend"), { target: { value: "friend@example.com" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send" })));
    expect(invitePost).toHaveBeenCalledWith({ email: "friend@example.com" }, { headers: { token: user.refresh_token } });
    expect(toasts()).toEqual(["success: Invite sent to friend@example.com"]);
    expect(screen.getByLabelText("Invite a friend")).toHaveValue("");
  });

  test.each([
    ["status 500", { data: null, error: { status: 500 }, status: 500 }],
    ["no answer", { data: null, error: { status: 503 }, status: 503 }],
  ])("an invitation that gets %s is reported as not sent", async (_case, answer) => {
    await signIn();
    invitePost.mockResolvedValueOnce(answer);
    const { toasts } = renderTray();
    fireEvent.change(screen.getByLabelText("Invite a friend"), { target: { value: "friend@example.com" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send" })));
    expect(toasts()).toEqual(["error: Couldn't send the invite"]);
  });

  test("offline, the field and the button are disabled and nothing is sent", async () => {
    await signIn();
    renderTray(false);
    expect(screen.getByPlaceholderText("You're offline")).toBeDisabled();
    expect(screen.getByRole("button", { name: "Send" })).toBeDisabled();
    expect(invitePost).not.toHaveBeenCalled();
  });

  test("signing out closes the tray first", async () => {
    await signIn();
    const { onClose } = renderTray();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign out" })));
    expect(onClose).toHaveBeenCalled();
    expect(await db.getAuth()).toBeNull();
  });
});

test("the account row is created once per user, linked to the user", async () => {
  const user = await signIn();
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  await Promise.all([ensureAccount(user.id), ensureAccount(user.id)]);
  await ensureAccount(user.id);
  const rows = memoryControl()!.rows("accounts");
  expect(rows).toHaveLength(1);
  expect(rows[0]).toMatchObject({ userId: user.id, plan: "free" });
  expect(memoryControl()!.linked("accounts", rows[0].id, "user")).toEqual([user.id]);
  // The racing second creation fails on the unique user id and is only logged.
  expect(logged).toHaveBeenCalledWith("Failed to create account:", expect.anything());
});
