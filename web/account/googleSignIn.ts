// Google sign-in through the system browser. The authorization URL carries
// a PKCE challenge; its verifier waits in local storage (so a return after a
// restart still finishes) until the browser hands the code back through an
// "ovrel://oauth" deep link. Without a verifier nothing is exchanged: a
// stray link's code could otherwise sign the user into someone else's account.
import { useCallback, useEffect, useRef, useState } from "react";
import { useSetAtom } from "jotai";
import { DEEP_LINK_EVENT } from "../platform";
import { openUrl } from "../platform/system";
import { invoke, listen } from "../shell/commands";
import { reportError } from "../shell/crashReporter";
import { trackEvent } from "./analytics";
import { db, type CloudAuthResult, type CloudServiceError } from "./db";
import { loginModalOpenAtom } from "./loginState";

export const GOOGLE_CLIENT_NAME = "google-web";
export const REDIRECT_URL = "ovrel://oauth";
export const VERIFIER_KEY = "ovrel.googleSignIn.verifier";

export const BROWSER_FAILED_TEXT = "Couldn't open your browser to sign in with Google.";
export const NO_CRYPTO_TEXT = "Google sign-in needs secure cryptography that this window lacks. Sign in with an email code instead.";
const EXCHANGE_FAILED_TEXT = "Couldn't sign in with Google. Check your connection and try again.";

export type GoogleSignInStatus = "idle" | "waiting" | "finishing";

export function base64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The S256 challenge of a verifier: base64url of the SHA-256 of its characters. */
export async function pkceChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function isGoogleSignInPending(): boolean {
  return storage()?.getItem(VERIFIER_KEY) != null;
}

export function cancelGoogleSignIn(): void {
  storage()?.removeItem(VERIFIER_KEY);
}

/**
 * The authorization URL to open, with a fresh PKCE pair whose verifier is
 * kept for the return. Refuses when the window has no subtle cryptography.
 */
export async function beginGoogleSignIn(): Promise<string> {
  if (!globalThis.crypto?.subtle) throw new Error(NO_CRYPTO_TEXT);
  const url = db.auth.createAuthorizationURL({ clientName: GOOGLE_CLIENT_NAME, redirectURL: REDIRECT_URL });
  const verifier = base64Url(crypto.getRandomValues(new Uint8Array(32)));
  const challenge = await pkceChallenge(verifier);
  const store = storage();
  if (!store) throw new Error("local storage is unavailable");
  store.setItem(VERIFIER_KEY, verifier);
  return `${url}&code_challenge=${challenge}&code_challenge_method=S256`;
}

/** {code}, {error} or null for a deep link; only "ovrel://oauth" (or "ovrel:///oauth") links count. */
export function parseGoogleSignInCallback(text: string): { code: string } | { error: string } | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "ovrel:") return null;
  const firstSegment = url.pathname.replace(/^\/+/, "").split("/")[0];
  if (url.hostname !== "oauth" && !(url.hostname === "" && firstSegment === "oauth")) return null;
  const error = url.searchParams.get("error");
  if (error) return { error };
  const code = url.searchParams.get("code");
  return code ? { code } : null;
}

/** Exchanges the returned code with the kept verifier, which is removed either way. */
export async function finishGoogleSignIn(code: string): Promise<CloudAuthResult> {
  const verifier = storage()?.getItem(VERIFIER_KEY) || "";
  cancelGoogleSignIn();
  if (!verifier) throw new Error(NO_CRYPTO_TEXT);
  return db.auth.exchangeOAuthCode({ code, codeVerifier: verifier });
}

/** The dialog's Google state; handles the sign-in return links while mounted. */
export function useGoogleSignIn() {
  const [status, setStatus] = useState<GoogleSignInStatus>("idle");
  const [error, setError] = useState("");
  const setLoginOpen = useSetAtom(loginModalOpenAtom);
  const mounted = useRef(true);

  const start = useCallback(async () => {
    setError("");
    setStatus("waiting");
    try {
      await openUrl(await beginGoogleSignIn());
    } catch (failure) {
      console.error("Failed to start Google sign-in:", failure);
      cancelGoogleSignIn();
      if (!mounted.current) return;
      setStatus("idle");
      if (failure instanceof Error && failure.message === NO_CRYPTO_TEXT) {
        setError(NO_CRYPTO_TEXT);
      } else {
        reportError(failure);
        setError(BROWSER_FAILED_TEXT);
      }
    }
  }, []);

  const handleDelivery = useCallback(
    async (urls: unknown) => {
      if (!Array.isArray(urls)) return;
      for (const url of urls) {
        const result = typeof url === "string" ? parseGoogleSignInCallback(url) : null;
        if (!result || !isGoogleSignInPending()) continue;
        if ("error" in result) {
          cancelGoogleSignIn();
          setStatus("idle");
          setError(`Couldn't sign in with Google: ${result.error}`);
          return;
        }
        setStatus("finishing");
        setError("");
        try {
          const signedIn = await finishGoogleSignIn(result.code);
          trackEvent("account_authenticated", { newAccount: signedIn.created, signedIn: true });
          if (!mounted.current) return;
          setStatus("idle");
          setLoginOpen(false);
        } catch (failure) {
          console.error("Google sign-in failed:", failure);
          const message = (failure as CloudServiceError)?.body?.message;
          if (!message) reportError(failure);
          if (!mounted.current) return;
          setError(message ? `Couldn't sign in with Google: ${message}` : EXCHANGE_FAILED_TEXT);
          setStatus("idle");
        }
        return;
      }
    },
    [setLoginOpen],
  );

  useEffect(() => {
    mounted.current = true;
    let active = true;
    let unlisten: (() => void) | null = null;
    invoke<string[] | null>("plugin:deep-link|get_current").then(
      (urls) => {
        if (active) void handleDelivery(urls);
      },
      (failure: unknown) => console.error("Failed to read the launch's deep links:", failure),
    );
    listen<string[]>(DEEP_LINK_EVENT, (event) => void handleDelivery(event.payload)).then(
      (stop) => (active ? (unlisten = stop) : stop()),
      (failure: unknown) => console.error("Failed to listen for deep links:", failure),
    );
    return () => {
      active = false;
      mounted.current = false;
      unlisten?.();
    };
  }, [handleDelivery]);

  return { status, error, start };
}
