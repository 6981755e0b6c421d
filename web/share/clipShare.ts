// Sharing or saving a finished reaction clip, and what the dialog says when a
// camera or microphone cannot be opened.
import type { RecordingResult } from "./clipMedia";
import { buildReactionCaption } from "./cardText";
import type { CardRecord } from "./quoteCard";
import { saveBlob, shareFile, type ShareResult } from "./shareActions";

const CLIP_NAME = "ovrel-reaction";
const SAVE_CLIP_FAILED = "Could not save the video";

function clipFileName(result: RecordingResult): string {
  return `${CLIP_NAME}.${result.extension}`;
}

export function saveReactionClip(result: RecordingResult): Promise<ShareResult> {
  const extensions = [...new Set([result.extension, "mp4", "webm"])];
  return saveBlob(result.blob, clipFileName(result), { name: "Video", extensions }, SAVE_CLIP_FAILED);
}

export async function shareOrSaveReaction(result: RecordingResult, card: Pick<CardRecord, "quote" | "title" | "author">): Promise<ShareResult> {
  const type = result.mimeType || result.blob.type || "video/webm";
  const file = new File([result.blob], clipFileName(result), { type });
  const shared = await shareFile(file, card.title?.trim() || "My reading reaction", buildReactionCaption(card));
  return shared ?? saveReactionClip(result);
}

function accessMessage(error: unknown, missing: string, denied: string): string {
  const name = error instanceof Error || error instanceof DOMException ? error.name : "";
  if (typeof navigator === "undefined" || !navigator.mediaDevices?.getUserMedia) return missing;
  if (name === "NotFoundError" || name === "DevicesNotFoundError") return missing;
  if (name === "NotAllowedError" || name === "PermissionDeniedError" || name === "SecurityError") return denied;
  const message = error instanceof Error || error instanceof DOMException ? error.message : "";
  return message || denied;
}

export function voiceAccessErrorMessage(error: unknown): string {
  return accessMessage(error, "Microphone is not available on this device.", "Microphone access denied. Allow microphone access to record a voice reaction.");
}

export function filmAccessErrorMessage(error: unknown): string {
  return accessMessage(
    error,
    "Camera or microphone is not available on this device.",
    "Camera or microphone access denied. Please allow both to film a reaction.",
  );
}
