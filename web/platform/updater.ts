// The updater plugin: the release on offer, and its download and
// installation with progress. The back end checks the package's signature
// before anything of it is installed.
import { Channel, invoke } from "./index";
import { callPlugin } from "./plugin-invoke";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface OfferedUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

export interface Update extends OfferedUpdate {
  /** Resolves once the update is in place; rejects with the back end's reason. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
  /** Lets the back end forget the offer. */
  close(): Promise<void>;
}

/** The release on offer, or null when the running version is current. */
export async function check(): Promise<Update | null> {
  const offered = await callPlugin<OfferedUpdate | null>("plugin:updater|check");
  if (!offered) return null;
  return {
    ...offered,
    async downloadAndInstall(onEvent) {
      const channel = new Channel<DownloadEvent>((event) => onEvent?.(event));
      try {
        await callPlugin<void>("plugin:updater|download_and_install", { rid: offered.rid, onEvent: channel });
      } finally {
        void channel.close().catch(() => {});
      }
    },
    // Closing a resource goes to the bridge directly, as the shell's own helpers do.
    close: () => invoke<void>("plugin:resources|close", { rid: offered.rid }),
  };
}
