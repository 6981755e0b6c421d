import { describe, expect, it } from "vitest";
import { accountName } from "./navigation";

describe("the account button's name", () => {
  it.each([
    ["ada@example.com", "ada"],
    ["@example.com", "Reader"],
    ["", "Reader"],
    ["no-at-sign", "no-at-sign"],
  ])("for %o is %o", (email, name) => {
    expect(accountName(email)).toBe(name);
  });
});
