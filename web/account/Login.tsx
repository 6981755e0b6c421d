// The sign-in dialog: an e-mail address receives a one-time code, or the user
// continues with Google in the system browser. The frame renders it at all
// times (so a browser return is handled whenever it comes); it shows itself
// while `loginModalOpenAtom` is true.
import { useAtom } from "jotai";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { supportEmail } from "virtual:ovrel-settings";
import { appLocalDataDir } from "../platform/path";
import { Button } from "../shell/components/Button";
import { reportError } from "../shell/crashReporter";
import { getAppPlatform } from "../shell/platform";
import { checkWebviewStorage, inspectIndexedDb, settleWithin } from "../shell/storage";
import { trackEvent } from "./analytics";
import { db, INSTANT_DATABASE_NAMES, type CloudServiceError } from "./db";
import { useGoogleSignIn, type GoogleSignInStatus } from "./googleSignIn";
import { loginModalOpenAtom } from "./loginState";

export { loginModalOpenAtom };

export const SIGN_IN_TIMEOUT_MS = 30_000;
const GET_AUTH_TIMEOUT_MS = 3_000;

export const SIGN_IN_TIMEOUT_TEXT = `Sign-in didn't finish. Go back, send a new code, and try again. If it keeps happening, email ${supportEmail}.`;

/** Sends what is known about a sign-in that did not finish to the crash reporter. */
export async function reportSignInTimeout(): Promise<void> {
  const [auth, databases] = await Promise.all([
    settleWithin(db.getAuth(), GET_AUTH_TIMEOUT_MS),
    inspectIndexedDb(INSTANT_DATABASE_NAMES),
  ]);
  reportError(
    new Error(`Sign-in did not finish within ${SIGN_IN_TIMEOUT_MS / 1000}s. getAuth: ${auth.status}. ${databases}`),
  );
}

function GoogleMark() {
  return (
    <svg aria-hidden="true" width="18" height="18" viewBox="0 0 48 48">
      <path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z" />
      <path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z" />
      <path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z" />
    </svg>
  );
}

function GoogleButton({ status, onClick }: { status: GoogleSignInStatus; onClick: () => void }) {
  const finishing = status === "finishing";
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={finishing}
      style={{ fontFamily: "Roboto, system-ui, sans-serif" }}
      className="flex h-10 w-full items-center justify-center gap-3 rounded-full border border-[#747775] bg-white text-sm font-medium text-[#1f1f1f] transition-colors hover:bg-[#f2f2f2] disabled:opacity-60 dark:border-[#8e918f] dark:bg-[#131314] dark:text-[#e3e3e3] dark:hover:bg-[#1f1f20]"
    >
      <GoogleMark />
      {finishing ? "Signing in..." : "Continue with Google"}
    </button>
  );
}

const fieldClass =
  "w-full rounded-xl border border-[var(--border)] bg-[var(--surface)] px-4 py-2.5 text-[var(--text)] outline-none focus:border-[var(--primary)]";

function Email({
  google,
  onSent,
  onCancel,
}: {
  google: ReturnType<typeof useGoogleSignIn>;
  onSent: (email: string) => void;
  onCancel: () => void;
}) {
  const [email, setEmail] = useState("");

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const address = email.trim();
    if (!address) return;
    onSent(address);
    db.auth.sendMagicCode({ email: address }).catch((failure: CloudServiceError) => {
      window.alert(`Error: ${failure?.body?.message ?? failure?.message ?? "the code could not be sent"}`);
      onSent("");
    });
  };

  return (
    <form onSubmit={submit} className="flex flex-col gap-4">
      <h2 className="text-xl font-semibold">Sign In</h2>
      <GoogleButton status={google.status} onClick={() => void google.start()} />
      {google.status === "waiting" && <p className="text-sm text-[var(--muted)]">Finish signing in in your browser.</p>}
      {google.error && <p className="text-sm text-[var(--error)]">{google.error}</p>}
      <div className="flex items-center gap-3 text-xs text-[var(--muted)]">
        <span className="h-px flex-1 bg-[var(--border)]" />
        or
        <span className="h-px flex-1 bg-[var(--border)]" />
      </div>
      <input
        type="email"
        aria-label="Email"
        placeholder="Enter your email"
        value={email}
        onChange={(event) => setEmail(event.target.value)}
        className={fieldClass}
      />
      <div className="flex gap-3">
        <Button type="submit" variant="primary" className="flex-1">
          Send Code
        </Button>
        <Button type="button" variant="secondary" className="flex-1" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}

interface StorageProblem {
  dataDir?: string;
}

function MagicCode({
  email,
  onBack,
  onSignedIn,
  onStorageProblem,
}: {
  email: string;
  onBack: () => void;
  onSignedIn: () => void;
  onStorageProblem: (problem: StorageProblem) => void;
}) {
  const [code, setCode] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const authenticated = (created: boolean) => trackEvent("account_authenticated", { newAccount: created, signedIn: true });
  const settle = (message: string) => {
    busyRef.current = false;
    if (!mounted.current) return;
    setError(message);
    setCode("");
    setBusy(false);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!code.trim() || busyRef.current) return;
    busyRef.current = true;
    setError("");
    setBusy(true);
    const attempt = db.auth.signInWithMagicCode({ email, code: code.trim() });
    const outcome = await settleWithin(attempt, SIGN_IN_TIMEOUT_MS);

    if (outcome.status === "timeout") {
      console.error("Sign-in did not finish");
      void reportSignInTimeout();
      // A late success still signs the user in; a late failure changes nothing.
      attempt.then(
        (result) => {
          authenticated(result.created);
          onSignedIn();
        },
        () => {},
      );
      settle(SIGN_IN_TIMEOUT_TEXT);
      return;
    }
    if (outcome.status === "error") {
      const failure = outcome.error as CloudServiceError;
      console.error("Sign-in failed:", failure);
      if (failure?.body?.type === "record-not-found") {
        settle("Invalid code. Please try again.");
        return;
      }
      if (!failure?.body) reportError(failure);
      const message = failure?.body?.message;
      settle(message ? `Couldn't sign in: ${message}` : "Couldn't sign in. Check your connection and try again.");
      return;
    }

    authenticated(outcome.value.created);
    const problem = await checkWebviewStorage();
    if (problem) {
      console.error("Sign-in will not be saved:", problem);
      reportError(problem);
      const dataDir = getAppPlatform() === "linux" ? await appLocalDataDir().catch(() => undefined) : undefined;
      busyRef.current = false;
      if (mounted.current) setBusy(false);
      onStorageProblem(dataDir ? { dataDir } : {});
      return;
    }
    busyRef.current = false;
    if (mounted.current) setBusy(false);
    onSignedIn();
  };

  return (
    <form onSubmit={submit} className="flex flex-col gap-4">
      <h2 className="text-xl font-semibold">Enter Code</h2>
      <p className="text-sm text-[var(--muted)]">We sent a code to {email}</p>
      {error && <p className="text-sm text-[var(--error)]">{error}</p>}
      <input
        type="text"
        aria-label="Code"
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder="Enter code..."
        value={code}
        onChange={(event) => setCode(event.target.value)}
        className={fieldClass}
      />
      <div className="flex gap-3">
        <Button type="submit" variant="primary" className="flex-1" disabled={!code.trim()} isLoading={busy} loadingText="Verifying...">
          Verify
        </Button>
        <Button type="button" variant="secondary" className="flex-1" disabled={busy} onClick={onBack}>
          Back
        </Button>
      </div>
    </form>
  );
}

function StorageProblemPanel({ problem, onContinue }: { problem: StorageProblem; onContinue: () => void }) {
  return (
    <div className="flex flex-col gap-4">
      <h2 className="text-xl font-semibold">Signed in for now</h2>
      <p className="text-sm">
        Ovrel can't save your sign-in on this computer, so you'll need to sign in again next time you open it.
      </p>
      {problem.dataDir && (
        <p className="text-sm">
          Check that your user owns <code>{problem.dataDir}</code> and that the disk isn't full.
        </p>
      )}
      <Button type="button" variant="primary" onClick={onContinue}>
        Continue
      </Button>
    </div>
  );
}

export function Login() {
  const [open, setOpen] = useAtom(loginModalOpenAtom);
  const [sentEmail, setSentEmail] = useState("");
  const [storageProblem, setStorageProblem] = useState<StorageProblem | null>(null);
  // Mounted as long as the frame: browser returns are handled whenever they come.
  const google = useGoogleSignIn();
  const close = () => {
    setStorageProblem(null);
    setOpen(false);
  };

  if (!open) return null;
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-black/70 p-4 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Sign in"
        className="w-full max-w-[28rem] rounded-2xl border border-[var(--border)] bg-[var(--card)] p-6 text-[var(--text)] shadow-xl"
      >
        {storageProblem ? (
          <StorageProblemPanel problem={storageProblem} onContinue={close} />
        ) : sentEmail ? (
          <MagicCode
            email={sentEmail}
            onBack={() => setSentEmail("")}
            onSignedIn={close}
            onStorageProblem={setStorageProblem}
          />
        ) : (
          <Email google={google} onSent={setSentEmail} onCancel={close} />
        )}
      </div>
    </div>
  );
}
