import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, test } from "vitest";
import { db, memoryControl } from "../../account/db";
import { toastsAtom } from "../../shell/toasts";
import { freshStore } from "../../test/jotai";
import { Feedback } from "./Feedback";

afterEach(() => memoryControl()!.reset());

async function sendFeedback(text: string) {
  const { store, wrapper } = freshStore();
  render(<Feedback />, { wrapper });
  const field = screen.getByPlaceholderText("Share your thoughts...");
  fireEvent.change(field, { target: { value: text } });
  await act(async () => fireEvent.submit(field));
  return { field, toasts: store.get(toastsAtom).map((toast) => `${toast.type}: ${toast.message}`) };
}

describe("feedback", () => {
  test.each([
    ["trimmed", "  Lovely voices!  ", "Lovely voices!"],
    ["white space alone, stored empty", " \n\t ", ""],
  ])("is sent %s, thanked for and cleared", async (_case, typed, stored) => {
    const { field, toasts } = await sendFeedback(typed);
    const rows = memoryControl()!.rows("feedback");
    expect(rows.map((row) => row.feedbackText)).toEqual([stored]);
    expect(memoryControl()!.linked("feedback", rows[0].id, "creator")).toEqual([]);
    expect(toasts).toEqual(["success: Thanks for the feedback"]);
    expect(field).toHaveValue("");
  });

  test("is linked to the signed-in writer", async () => {
    const email = "reader@example.com";
    await db.auth.sendMagicCode({ email });
    const { user } = await db.auth.signInWithMagicCode({ email, code: memoryControl()!.lastCode(email)! });
    await sendFeedback("More languages, please");
    const [row] = memoryControl()!.rows("feedback");
    expect(memoryControl()!.linked("feedback", row.id, "creator")).toEqual([user.id]);
  });
});
