// Asks for the microphone once before a call, so a refusal is reported before
// any room exists. The stream is closed at once; the media connection opens
// its own.

export const MICROPHONE_UNAVAILABLE = "Microphone access is not available. Please check your permissions.";
export const MICROPHONE_DENIED = "Microphone access denied. Please allow microphone access to use voice chat.";

export type PreflightResult = { ok: true } | { ok: false; message: string };

export function hasMicrophoneCapture(): boolean {
  return typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function";
}

export async function preflightMicrophoneAccess(): Promise<PreflightResult> {
  if (!hasMicrophoneCapture()) return { ok: false, message: MICROPHONE_UNAVAILABLE };
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
    for (const track of stream.getTracks()) track.stop();
    return { ok: true };
  } catch {
    return { ok: false, message: MICROPHONE_DENIED };
  }
}
