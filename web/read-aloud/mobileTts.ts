// The phone's speech through the program's own `mobile-tts` plugin (platform
// speech, a native audio player fed with chunk files, now-playing details,
// media buttons, listening kept by the phone) and the streaming pipeline that
// renders those chunk files. Only phone builds take these paths; on the
// desktop the plugin answers each command with a fixed value and sends no
// events. Every binding lets a rejected command reach its caller.
import type { ListeningPiece } from "../history/history";
import { historyStore, type HistoryStore } from "../history/historyStore";
import { addPluginListener, type PluginListener } from "../platform/plugin-listener";
import { invoke } from "../shell/commands";

const PLUGIN = "mobile-tts";

function pluginCommand(name: string): string {
  return `plugin:${PLUGIN}|${name}`;
}

export interface SpeakRequest {
  requestId: number;
  sentences: string[];
  startIndex: number;
  volume: number;
  rate?: number;
}

export interface NowPlayingRequest {
  title: string;
  subtitle?: string;
  /** A history context, as JSON text. */
  historyContext?: string;
  /** Ids of listening pieces the interface has stored. */
  historyAck?: string[];
}

export interface AudioPositionReply {
  positionSeconds: number;
  /** JSON text of an array of listening pieces, or null. */
  historySegments: string | null;
  historyError: boolean;
  /** Local date YYYY-MM-DD → seconds listened. */
  listeningSecondsByDay: Record<string, number>;
}

export function mobileTtsIsAvailable(): Promise<boolean> {
  return invoke<{ available: boolean }>(pluginCommand("is_available")).then((reply) => reply.available);
}

export async function mobileTtsSpeak(request: SpeakRequest): Promise<void> {
  await invoke(pluginCommand("speak"), { payload: request });
}

export async function mobileTtsStop(): Promise<void> {
  await invoke(pluginCommand("stop"));
}

export async function mobileTtsSetNowPlaying(request: NowPlayingRequest): Promise<void> {
  await invoke(pluginCommand("set_now_playing"), { payload: request });
}

export async function mobileTtsAudioSessionStart(requestId: number): Promise<void> {
  await invoke(pluginCommand("audio_session_start"), { payload: { requestId } });
}

export async function mobileTtsAudioSetVolume(volume: number): Promise<void> {
  await invoke(pluginCommand("audio_set_volume"), { payload: { volume } });
}

export async function mobileTtsAudioPause(): Promise<void> {
  await invoke(pluginCommand("audio_pause"));
}

export async function mobileTtsAudioResume(): Promise<void> {
  await invoke(pluginCommand("audio_resume"));
}

export async function mobileTtsAudioStop(): Promise<void> {
  await invoke(pluginCommand("audio_stop"));
}

/** Seconds the native player has played of what it is playing. */
export function mobileTtsAudioPosition(): Promise<number> {
  return invoke<AudioPositionReply>(pluginCommand("audio_position")).then((reply) => reply.positionSeconds);
}

/** Where the phone's listening pieces are kept: the reading history. */
export type ListeningHistory = Pick<HistoryStore, "receive" | "reportError">;

/**
 * The listening totals per day that the phone keeps. Pieces of listening it
 * recorded are handed to the history first and acknowledged only once stored,
 * so the phone forgets none that were not kept. A failing position query
 * rejects; any other failure is reported to the history.
 */
export async function mobileTtsListeningTotals(
  history: ListeningHistory = historyStore,
): Promise<Record<string, number>> {
  const reply = await invoke<AudioPositionReply>(pluginCommand("audio_position"));
  try {
    const pieces = JSON.parse(reply.historySegments || "[]") as ListeningPiece[];
    if (!Array.isArray(pieces)) throw new Error("listening pieces are not a list");
    if (pieces.length > 0) {
      await history.receive(pieces);
      await mobileTtsSetNowPlaying({ title: "", historyAck: pieces.map((piece) => piece.id) });
    }
    if (reply.historyError) history.reportError();
  } catch {
    history.reportError();
  }
  return reply.listeningSecondsByDay;
}

// ----- the streaming pipeline

export interface PipelineSentencePayload {
  index: number;
  text: string;
}

export interface TtsPipelineStartPayload {
  sentences: PipelineSentencePayload[];
  sid?: number;
  modelId?: string;
  startIndex: number;
  offsetSeconds?: number;
  playbackRate?: number;
}

/** Starts rendering `sentences` into the chunk folder; answers the session id. */
export function ttsPipelineStart(payload: TtsPipelineStartPayload): Promise<number> {
  return invoke<{ sessionId: number }>("tts_pipeline_start", { payload }).then((reply) => reply.sessionId);
}

export async function ttsPipelineAppend(sessionId: number, sentences: PipelineSentencePayload[]): Promise<void> {
  await invoke("tts_pipeline_append", { payload: { sessionId, sentences } });
}

export async function ttsPipelineStop(sessionId: number): Promise<void> {
  await invoke("tts_pipeline_stop", { payload: { sessionId } });
}

export interface PipelineCommands {
  start: typeof ttsPipelineStart;
  append: typeof ttsPipelineAppend;
  stop: typeof ttsPipelineStop;
}

export const defaultCommands: PipelineCommands = { start: ttsPipelineStart, append: ttsPipelineAppend, stop: ttsPipelineStop };

// ----- events

export interface MobileTtsSentenceEvent {
  requestId: number;
  sentenceIndex: number;
}

export interface MobileTtsRequestEvent {
  requestId: number;
}

export interface MobileTtsErrorEvent {
  requestId: number;
  error?: string;
}

/** Platform speech's events. */
export interface MobileTtsSpeechEvents {
  "mobile-tts-start": MobileTtsSentenceEvent;
  "mobile-tts-end": MobileTtsSentenceEvent;
  "mobile-tts-complete": MobileTtsRequestEvent;
  "mobile-tts-error": MobileTtsErrorEvent;
}

/** The native audio player's events. */
export interface MobileTtsAudioEvents {
  "mobile-tts-audio-start": MobileTtsSentenceEvent;
  "mobile-tts-audio-end": MobileTtsSentenceEvent;
  "mobile-tts-audio-error": MobileTtsErrorEvent;
  "mobile-tts-audio-starving": MobileTtsRequestEvent;
}

export interface MobileTtsMediaAction {
  action: "play" | "pause" | "stop";
}

export const DEFAULT_SPEECH_ERROR = "On-device speech failed";
export const DEFAULT_AUDIO_ERROR = "Audio playback failed";

export function onMobileTtsEvent<E extends keyof MobileTtsSpeechEvents>(
  event: E,
  handler: (payload: MobileTtsSpeechEvents[E]) => void,
): Promise<PluginListener> {
  return addPluginListener(PLUGIN, event, handler);
}

export function onMobileTtsAudioEvent<E extends keyof MobileTtsAudioEvents>(
  event: E,
  handler: (payload: MobileTtsAudioEvents[E]) => void,
): Promise<PluginListener> {
  return addPluginListener(PLUGIN, event, handler);
}

export function onMobileTtsMediaAction(handler: (payload: MobileTtsMediaAction) => void): Promise<PluginListener> {
  return addPluginListener(PLUGIN, "mobile-tts-media-action", handler);
}
