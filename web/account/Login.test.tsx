import "fake-indexeddb/auto";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { freshStore } from "../test/jotai";
import * as crashReporter from "../shell/crashReporter";
import { db, memoryControl, type CloudAuthResult } from "./db";
import {
  base64Url,
  beginGoogleSignIn,
  NO_CRYPTO_TEXT,
  parseGoogleSignInCallback,
  pkceChallenge,
  VERIFIER_KEY,
} from "./googleSignIn";
import { Login, loginModalOpenAtom, SIGN_IN_TIMEOUT_TEXT } from "./Login";

let bridge: FakeBridge;
let opened: string[];

beforeEach(() => {
  opened = [];
  bridge = installFakeBridge({
    commands: {
      "plugin:deep-link|get_current": () => null,
      "plugin:opener|open_url": (args) => {
        opened.push(String(args.url));
        return null;
      },
    },
  });
});

afterEach(async () => {
  vi.useRealTimers();
  localStorage.clear();
  memoryControl()!.reset();
});

function renderLogin() {
  const { store, wrapper } = freshStore();
  store.set(loginModalOpenAtom, true);
  render(<Login />, { wrapper });
  return store;
}

describe("PKCE", () => {
  test("the challenge of RFC 7636's example verifier", async () => {
    const octets = [116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121];
    const verifier = base64Url(new Uint8Array(octets));
    expect(verifier).toBe("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    expect(await pkceChallenge(verifier)).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  });

  test("the authorization URL carries the challenge of the kept 43-character verifier", async () => {
    const url = await beginGoogleSignIn();
    const verifier = localStorage.getItem(VERIFIER_KEY)!;
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(url).toContain("client_name=google-web");
    expect(url).toContain(`redirect_uri=${encodeURIComponent("ovrel://oauth")}`);
    expect(url.endsWith(`&code_challenge=${await pkceChallenge(verifier)}&code_challenge_method=S256`)).toBe(true);
  });

  test("without subtle cryptography a Google sign-in is refused, not started without a verifier", async () => {
    vi.spyOn(crypto, "subtle", "get").mockReturnValue(undefined as unknown as SubtleCrypto);
    await expect(beginGoogleSignIn()).rejects.toThrow(NO_CRYPTO_TEXT);
    expect(localStorage.getItem(VERIFIER_KEY)).toBeNull();

    renderLogin();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Continue with Google" })));
    expect(screen.getByText(NO_CRYPTO_TEXT)).toBeInTheDocument();
    expect(opened).toEqual([]);
  });
});

test.each([
  ["ovrel://oauth?code=abc", { code: "abc" }],
  ["ovrel:///oauth?code=abc", { code: "abc" }],
  ["ovrel://oauth/?code=abc&state=x", { code: "abc" }],
  ["ovrel://oauth?error=access_denied&code=abc", { error: "access_denied" }],
  ["ovrel://oauth?code=", null],
  ["ovrel://oauth", null],
  ["ovrel://voice?roomId=r1", null],
  ["ovrel://other/oauth?code=abc", null],
  ["https://oauth?code=abc", null],
  ["not a url", null],
])("the sign-in return %s gives %j", (url, expected) => {
  expect(parseGoogleSignInCallback(url)).toEqual(expected);
});

describe("the sign-in dialog", () => {
  async function sendCode(email = "reader@example.com") {
    fireEvent.change(screen.getByPlaceholderText("Enter your email"), { target: { value: email } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send Code" })));
    return memoryControl()!.lastCode(email)!;
  }

  test("signs in with an e-mail code and closes", async () => {
    const store = renderLogin();
    const code = await sendCode();
    expect(screen.getByText("We sent a code to reader@example.com")).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText("Enter code..."), { target: { value: "000000" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Verify" })));
    expect(screen.getByText("Invalid code. Please try again.")).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText("Enter code..."), { target: { value: code } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Verify" })));
    await vi.waitFor(() => expect(store.get(loginModalOpenAtom)).toBe(false));
    expect((await db.getAuth())?.email).toBe("reader@example.com");
  });

  test("a code sign-in hanging 30 s shows the support text; a late success closes the dialog", async () => {
    const report = vi.spyOn(crashReporter, "reportError").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    let finish!: (result: CloudAuthResult) => void;
    vi.spyOn(db.auth, "signInWithMagicCode").mockReturnValue(new Promise((done) => (finish = done)));
    const store = renderLogin();
    await sendCode();
    vi.useFakeTimers();
    fireEvent.change(screen.getByPlaceholderText("Enter code..."), { target: { value: "123456" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Verify" })));
    // Busy: a second press does nothing.
    await act(async () => fireEvent.submit(screen.getByPlaceholderText("Enter code...").closest("form")!));
    expect(db.auth.signInWithMagicCode).toHaveBeenCalledTimes(1);

    await act(async () => vi.advanceTimersByTimeAsync(29_999));
    expect(screen.queryByText(SIGN_IN_TIMEOUT_TEXT)).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByText(SIGN_IN_TIMEOUT_TEXT)).toBeInTheDocument();
    expect(SIGN_IN_TIMEOUT_TEXT).toMatch(/email support@quendral\.com\.$/);
    expect(screen.getByPlaceholderText("Enter code...")).toHaveValue("");
    await act(async () => vi.advanceTimersByTimeAsync(3_000));
    await vi.waitFor(() =>
      expect(report).toHaveBeenCalledWith(expect.objectContaining({ message: expect.stringMatching(/^Sign-in did not finish within 30s\. getAuth: ok\. instant_/) })),
    );

    expect(store.get(loginModalOpenAtom)).toBe(true);
    await act(async () => finish({ user: { id: "u1", email: "reader@example.com", refresh_token: "t" }, created: false }));
    expect(store.get(loginModalOpenAtom)).toBe(false);
  });

  test("a Google sign-in started in the dialog finishes on its return link", async () => {
    const store = renderLogin();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Continue with Google" })));
    expect(screen.getByText("Finish signing in in your browser.")).toBeInTheDocument();
    // The browser opens once the challenge is hashed, which a busy machine may finish later.
    await vi.waitFor(() => expect(opened).toHaveLength(1));
    const challenge = new URL(opened[0]).searchParams.get("code_challenge")!;
    const code = memoryControl()!.authorize("reader@example.com", challenge);

    // Links of another kind, or before a sign-in was started, are left alone.
    await act(async () => bridge.emit("deep-link://new-url", ["ovrel://voice?roomId=r1", `ovrel://oauth?code=${code}`, "ovrel://oauth?code=second"]));
    await vi.waitFor(() => expect(store.get(loginModalOpenAtom)).toBe(false));
    expect((await db.getAuth())?.email).toBe("reader@example.com");
    expect(localStorage.getItem(VERIFIER_KEY)).toBeNull();
  });

  test("a return link with no sign-in pending is ignored", async () => {
    const exchange = vi.spyOn(db.auth, "exchangeOAuthCode");
    renderLogin();
    await act(async () => bridge.emit("deep-link://new-url", ["ovrel://oauth?code=abc"]));
    expect(exchange).not.toHaveBeenCalled();
  });
});
