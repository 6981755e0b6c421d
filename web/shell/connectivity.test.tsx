import { createServer, type RequestListener, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { freshStore } from "../test/jotai";
import { isOnlineAtom, probeConnectivity, useNetworkStatus } from "./connectivity";

function listen(handler: RequestListener) {
  return new Promise<{ server: Server; url: string }>((resolve) => {
    const server = createServer(handler);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      resolve({ server, url: `http://127.0.0.1:${port}/generate_204` });
    });
  });
}

const servers: Server[] = [];
afterEach(async () => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  await Promise.all(
    servers.splice(0).map(
      (s) =>
        new Promise((resolve) => {
          s.closeAllConnections();
          s.close(resolve);
        }),
    ),
  );
});

describe("probeConnectivity", () => {
  it("is true when the endpoint answers", async () => {
    const methods: string[] = [];
    const { server, url } = await listen((req, res) => {
      methods.push(req.method ?? "");
      res.writeHead(204).end();
    });
    servers.push(server);
    await expect(probeConnectivity(url)).resolves.toBe(true);
    expect(methods).toEqual(["HEAD"]);
  });

  it("is false when nothing listens", async () => {
    const { server, url } = await listen(() => {});
    await new Promise((resolve) => server.close(resolve));
    await expect(probeConnectivity(url)).resolves.toBe(false);
  });

  it("is false when the answer does not come within the time-out", async () => {
    const { server, url } = await listen(() => {});
    servers.push(server);
    await expect(probeConnectivity(url, 100)).resolves.toBe(false);
  });
});

describe("useNetworkStatus", () => {
  it("probes at once and every 30 seconds, and follows the browser's events", async () => {
    vi.useFakeTimers();
    const answers = [true, false];
    const fetch = vi.fn(() => (answers.shift() ? Promise.resolve(new Response(null)) : Promise.reject(new TypeError("offline"))));
    vi.stubGlobal("fetch", fetch);
    const { wrapper, store } = freshStore();
    store.set(isOnlineAtom, false);
    const { result, unmount } = renderHook(() => useNetworkStatus("http://127.0.0.1:9/generate_204"), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current).toBe(true);
    expect(fetch).toHaveBeenCalledWith(
      "http://127.0.0.1:9/generate_204",
      expect.objectContaining({ method: "HEAD", mode: "no-cors", cache: "no-cache" }),
    );

    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(result.current).toBe(false);

    vi.spyOn(navigator, "onLine", "get").mockReturnValue(true);
    act(() => void window.dispatchEvent(new Event("online")));
    expect(result.current).toBe(true);

    unmount();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});
