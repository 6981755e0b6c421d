import { beforeEach, describe, expect, it, vi } from "vitest";

type Module = typeof import("./notificationPermission");
let requestNotificationPermissionOnce: Module["requestNotificationPermissionOnce"];

beforeEach(async () => {
  // The "asked" flag lives as long as the page: a fresh module is a fresh page.
  vi.resetModules();
  ({ requestNotificationPermissionOnce } = await import("./notificationPermission"));
  localStorage.clear();
});

describe("requestNotificationPermissionOnce", () => {
  it("asks at most once while the page lives, also for two calls at once", async () => {
    const request = vi.fn();
    const ask = () => requestNotificationPermissionOnce({ isGranted: async () => false, request });
    await Promise.all([ask(), ask()]);
    await ask();
    expect(request).toHaveBeenCalledTimes(1);
  });

  it("never asks again on a device where it asked before", async () => {
    localStorage.setItem("ovrel-notification-permission-asked", "1");
    const request = vi.fn();
    await requestNotificationPermissionOnce({ isGranted: () => false, request });
    expect(request).not.toHaveBeenCalled();
  });

  it("marks the device and asks", async () => {
    const request = vi.fn();
    await requestNotificationPermissionOnce({ isGranted: () => false, request });
    expect(request).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("ovrel-notification-permission-asked")).toBe("1");
  });

  it("does not ask when the permission is already granted", async () => {
    const request = vi.fn();
    await requestNotificationPermissionOnce({ isGranted: async () => true, request });
    expect(request).not.toHaveBeenCalled();
  });

  it("asks anyway when the storage cannot be used", async () => {
    const request = vi.fn();
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {},
    };
    await requestNotificationPermissionOnce({ isGranted: () => false, request, storage: broken });
    expect(request).toHaveBeenCalledTimes(1);
  });

  it("passes a failed request on to the caller", async () => {
    await expect(
      requestNotificationPermissionOnce({ isGranted: () => false, request: () => Promise.reject(new Error("no")) }),
    ).rejects.toThrow("no");
  });
});
