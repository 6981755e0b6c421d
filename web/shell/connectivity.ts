import { atom, useAtom } from "jotai";
import { useEffect } from "react";
import { connectivityProbe } from "virtual:ovrel-settings";

export const CONNECTIVITY_PROBE_INTERVAL_MS = 30_000;
export const CONNECTIVITY_PROBE_TIMEOUT_MS = 5_000;

export const isOnlineAtom = atom(typeof navigator === "undefined" ? true : navigator.onLine);

/** True when the endpoint answers at all (an opaque response included) within the time-out. */
export async function probeConnectivity(url: string, timeoutMs = CONNECTIVITY_PROBE_TIMEOUT_MS): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    await fetch(url, { method: "HEAD", mode: "no-cors", cache: "no-cache", signal: controller.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

/** The online flag; while mounted it follows the browser's events and a periodic probe. */
export function useNetworkStatus(probeUrl: string = connectivityProbe): boolean {
  const [online, setOnline] = useAtom(isOnlineAtom);
  useEffect(() => {
    let mounted = true;
    const fromBrowser = () => setOnline(navigator.onLine);
    const probe = async () => {
      const reachable = await probeConnectivity(probeUrl);
      if (mounted) setOnline(reachable);
    };
    window.addEventListener("online", fromBrowser);
    window.addEventListener("offline", fromBrowser);
    let interval: ReturnType<typeof setInterval> | undefined;
    if (probeUrl) {
      void probe();
      interval = setInterval(probe, CONNECTIVITY_PROBE_INTERVAL_MS);
    }
    return () => {
      mounted = false;
      window.removeEventListener("online", fromBrowser);
      window.removeEventListener("offline", fromBrowser);
      clearInterval(interval);
    };
  }, [probeUrl, setOnline]);
  return online;
}
