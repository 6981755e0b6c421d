// The upload plugin's download: a URL streamed into a file of the
// application's folders, with progress.
import { Channel } from "./index";
import { callPlugin } from "./plugin-invoke";

export interface DownloadProgress {
  /** Bytes since the previous report. */
  progress: number;
  /** Bytes so far. */
  progressTotal: number;
  /** The announced length, 0 when unknown. */
  total: number;
}

/** Resolves once the whole body is in `filePath`; a failure leaves no file behind. */
export async function download(
  url: string,
  filePath: string,
  onProgress?: (progress: DownloadProgress) => void,
  headers?: Record<string, string>,
): Promise<void> {
  const channel = new Channel<DownloadProgress>((message) => onProgress?.(message));
  try {
    await callPlugin<void>("plugin:upload|download", { url, filePath, headers, onProgress: channel });
  } finally {
    void channel.close().catch(() => {});
  }
}
