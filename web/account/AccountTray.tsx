// The settings page's account tray: who is signed in and on which plan, an
// invitation for a friend, and signing out. Nothing shows while signed out.
import { useAtomValue } from "jotai";
import { useState, type FormEvent } from "react";
import { IoClose } from "react-icons/io5";
import { Button } from "../shell/components/Button";
import { isOnlineAtom } from "../shell/connectivity";
import { useToast } from "../shell/toasts";
import { accountPlan, type AccountRow } from "./account";
import { api_default, serviceHeaders } from "./api";
import { db } from "./db";

export interface AccountTrayProps {
  open: boolean;
  onClose: () => void;
}

export function AccountTray({ open, onClose }: AccountTrayProps) {
  const { user } = db.useAuth();
  const { data } = db.useQuery(user ? { accounts: { $: { where: { userId: user.id } } } } : null);
  const online = useAtomValue(isOnlineAtom);
  const { addToast } = useToast();
  const [invitee, setInvitee] = useState("");
  const [sending, setSending] = useState(false);

  if (!user || !open) return null;
  const email = user.email ?? "";
  const pro = accountPlan(data?.accounts?.[0] as AccountRow | undefined) === "pro";

  const invite = async (event: FormEvent) => {
    event.preventDefault();
    const address = invitee.trim();
    if (!address || sending) return;
    if (!online) {
      addToast("Connect to the internet to send invites", "error");
      return;
    }
    setSending(true);
    try {
      const { data: answer } = await api_default.invite.post({ email: address }, serviceHeaders(user));
      if (answer?.ok === true) {
        addToast(`Invite sent to ${address}`, "success");
        setInvitee("");
      } else {
        addToast("Couldn't send the invite", "error");
      }
    } catch {
      addToast("Couldn't send the invite", "error");
    } finally {
      setSending(false);
    }
  };

  return (
    <section
      role="dialog"
      aria-label="Account"
      className="w-[min(24rem,calc(100vw-2rem))] rounded-2xl border border-[var(--border)] bg-[var(--card)] p-5 text-[var(--text)] shadow-xl"
    >
      <header className="mb-4 flex items-center justify-between">
        <h2 className="text-lg font-semibold">Account</h2>
        <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
          <IoClose aria-hidden="true" />
        </button>
      </header>
      <div className="flex items-center gap-3">
        <span
          aria-hidden="true"
          className="grid size-10 shrink-0 place-items-center rounded-full bg-[var(--primary)] font-semibold text-[var(--on-primary)]"
        >
          {email.charAt(0).toUpperCase() || "?"}
        </span>
        <div className="min-w-0 flex-1">
          <p className="truncate font-medium">{email}</p>
          <p className="text-sm text-[var(--muted)]">{pro ? "Pro plan" : "Free plan"}</p>
        </div>
        <Button
          size="sm"
          onClick={() => addToast(pro ? "Managing your plan is coming soon" : "Upgrading is coming soon", "info")}
        >
          {pro ? "Manage" : "Upgrade"}
        </Button>
      </div>
      <form onSubmit={invite} className="mt-5 flex flex-col gap-2">
        <label htmlFor="account-invite" className="text-sm font-medium">
          Invite a friend
        </label>
        <div className="flex gap-2">
          <input
            id="account-invite"
            type="email"
            value={invitee}
            disabled={!online}
            placeholder={online ? "friend@example.com" : "You're offline"}
            onChange={(event) => setInvitee(event.target.value)}
            className="min-w-0 flex-1 rounded-xl border border-[var(--border)] bg-[var(--surface)] px-3 py-2 outline-none focus:border-[var(--primary)]"
          />
          <Button type="submit" variant="primary" disabled={!online || !invitee.trim() || sending}>
            {sending ? "Sending…" : "Send"}
          </Button>
        </div>
      </form>
      <button
        type="button"
        className="mt-5 text-sm font-medium text-[var(--error)]"
        onClick={() => {
          onClose();
          void db.auth.signOut();
        }}
      >
        Sign out
      </button>
    </section>
  );
}
