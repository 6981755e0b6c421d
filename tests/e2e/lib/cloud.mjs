// The test build's cloud database is the in-memory stand-in; its controls
// (`window.__ovrelCloud`) play the mailbox and the sign-in provider.

/** Calls one of the stand-in's controls in the page; byte answers come back as {bytes: [...]}. */
export const cloudControl = (app, call, ...args) =>
  app.browser.executeAsync(
    (call, args, done) => {
      const control = window.__ovrelCloud;
      Promise.resolve(control[call](...args)).then(
        (value) => done(value instanceof Uint8Array ? { bytes: Array.from(value) } : value),
        (error) => done({ error: String(error) }),
      );
    },
    call,
    args,
  );

/** Signs in through the account button's dialog with the code the stand-in's mailbox received. */
export async function signInWithCode(app, email) {
  const { browser } = app;
  await (await browser.$("button.rail-account")).click();
  const dialog = await browser.$('[role="dialog"][aria-label="Sign in"]');
  await dialog.waitForDisplayed({ timeout: 10_000 });
  await (await dialog.$('input[placeholder="Enter your email"]')).setValue(email);
  await (await dialog.$("button=Send Code")).click();
  await (await dialog.$(`p=We sent a code to ${email}`)).waitForDisplayed({ timeout: 10_000 });
  let code;
  await browser.waitUntil(async () => (code = await cloudControl(app, "lastCode", email)), { timeout: 10_000 });
  await (await dialog.$('input[placeholder="Enter code..."]')).setValue(code);
  await (await dialog.$("button=Verify")).click();
  await dialog.waitForExist({ reverse: true, timeout: 15_000 });
}
