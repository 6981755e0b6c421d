// Stand-ins for the cloud account group until it provides them: the database
// client's sign-in state and queries, the sign-in dialog and the analytics
// account state. Signed out throughout. Names and signatures are the account
// group's; it replaces this module and the imports that point here.
import { atom, useAtom } from "jotai";

export interface CloudUser {
  id: string;
  email?: string | null;
  refresh_token?: string;
}

export interface AccountRow {
  id: string;
  userId: string;
  excludeFromAnalytics?: boolean;
}

export const db = {
  useAuth(): { user: CloudUser | null | undefined; isLoading: boolean } {
    return { user: null, isLoading: false };
  },
  useQuery<T = Record<string, unknown[]>>(_query: unknown): { data: T | undefined; isLoading: boolean } {
    return { data: undefined, isLoading: false };
  },
  auth: {
    async signOut(): Promise<void> {},
  },
};

export const loginModalOpenAtom = atom(false);

/** The sign-in dialog; renders nothing while closed. */
export function Login() {
  const [open, setOpen] = useAtom(loginModalOpenAtom);
  if (!open) return null;
  return (
    <div role="dialog" aria-label="Sign in" className="fixed inset-0 z-50 grid place-items-center bg-black/40">
      <div className="rounded-2xl bg-[var(--card)] p-6 shadow-xl">
        <p className="mb-4">Sign-in is not available in this build.</p>
        <button type="button" className="primary-action" onClick={() => setOpen(false)}>
          Close
        </button>
      </div>
    </div>
  );
}

export function setAnalyticsAccountState(
  _signedIn: boolean,
  _excludeFromAnalytics = false,
  _userId?: string,
  _email?: string,
): void {}
