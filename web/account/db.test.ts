import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock(import("@instantdb/react"), async (importOriginal) => ({
  ...(await importOriginal()),
  // The hosted client, which has no `id` method of its own.
  init: (() => ({ useAuth: () => ({ isLoading: false }) })) as never,
  id: () => "8e0b1b9c-5f3c-4d0e-9a52-6a9f3c1d2e4f",
}));

afterEach(() => {
  vi.unstubAllEnvs();
  vi.resetModules();
});

describe("the hosted database client", () => {
  it("makes row ids, which imports and uploads ask it for", async () => {
    vi.stubEnv("MODE", "production");
    const { db } = await import("./db");
    expect(db.id()).toBe("8e0b1b9c-5f3c-4d0e-9a52-6a9f3c1d2e4f");
  });
});
