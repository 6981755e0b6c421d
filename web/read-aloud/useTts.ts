// The read-aloud hook: one player for the interface's life, driven by the
// open book view and the read-aloud settings, writing its state into the
// read-aloud atoms.
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useCallback, useEffect, useMemo, useRef } from "react";
import { getHistoryContext, recordListening } from "../history/historyStore";
import type { HistoryContext } from "../history/history";
import { currentBookIdAtom, foliateViewAtom, lastLocationAtom } from "../reader/atoms";
import { invoke } from "../shell/commands";
import {
  ttsBufferedCountAtom,
  ttsCurrentSentenceIndexAtom,
  ttsErrorAtom,
  ttsNoticeAtom,
  ttsReadingAwayAtom,
  ttsRenderSpeedAtom,
  ttsResumeCheckpointsAtom,
  ttsStatusAtom,
  ttsTotalSentencesAtom,
  type TtsResumeCheckpoint,
} from "./atoms";
import { createDesktopListeningClock, sampleDesktopListening, TTS_WARMUP_DELAY_MS } from "./helpers";
import { ListeningClock, type DailySeconds } from "./listeningClock";
import { noteReadAloudEndReason } from "./readAloudMetrics";
import { ReadAloudPlayer, type ReadAloudSettings, type ReadAloudView } from "./readAloudPlayer";
import {
  formatTtsPlaybackRate,
  isTtsPlaybackRateUnsustainable,
  maxSustainableTtsPlaybackRate,
  resolveDownloadedTtsVoice,
  resolveTtsEngine,
  resolveTtsPlaybackRate,
  ttsPlaybackRateAtom,
  ttsSettingsAtom,
  type TtsSettings,
} from "./settings";
import { webSpeech } from "./systemVoice";
import { windowTraceFactory } from "./ttsTrace";

export interface TtsControls {
  play: () => void;
  stop: (options?: { reason?: string; preserveResume?: boolean }) => Promise<void>;
  getListeningTotals: () => DailySeconds;
  returnToReading: () => Promise<void>;
}

/** The settings as the player reads them, every field resolved. */
export function resolveReadAloudSettings(settings: TtsSettings): ReadAloudSettings {
  const voice = resolveDownloadedTtsVoice(settings);
  const volume = settings.volume;
  return {
    engine: resolveTtsEngine(settings, false),
    ...voice,
    playbackRate: resolveTtsPlaybackRate(settings.readAloudSpeed),
    highlight: settings.highlightEnabled ?? true,
    volume: typeof volume === "number" && Number.isFinite(volume) ? volume : 1,
  };
}

/** The fastest speed rendering at `ratio` keeps up with, and the notice, when the current speed is too fast; else null. */
export function lowerUnsustainableRate(rate: number, ratio: number): { rate: number; notice: string } | null {
  const sustainable = maxSustainableTtsPlaybackRate(ratio);
  if (!isTtsPlaybackRateUnsustainable(rate, ratio) || sustainable >= rate) return null;
  return {
    rate: sustainable,
    notice: `Speed set to ${formatTtsPlaybackRate(sustainable)}. This device can't keep up at ${formatTtsPlaybackRate(rate)}.`,
  };
}

export function useTts(): TtsControls {
  const store = useStore();
  const settings = resolveReadAloudSettings(useAtomValue(ttsSettingsAtom));
  const location = useAtomValue(lastLocationAtom);
  const bookId = useAtomValue(currentBookIdAtom);
  const view = useAtomValue(foliateViewAtom);
  const renderSpeeds = useAtomValue(ttsRenderSpeedAtom);
  const setStatus = useSetAtom(ttsStatusAtom);

  // Listening time: the system voice on its clock, the downloadable voices from the audio played,
  // recorded in the history for the book that was open when the session started.
  const listening = useMemo(() => {
    const state = {
      book: null as HistoryContext | null,
      // The system voice's speaking time reaches the history through the clock's recorder.
      clock: new ListeningClock((from, to) => recordListening(from, to, state.book)),
      desktop: createDesktopListeningClock(),
      sample(playedSeconds: number) {
        sampleDesktopListening(this.desktop, playedSeconds, this.book, recordListening);
      },
    };
    return state;
  }, []);
  const playerRef = useRef<ReadAloudPlayer | null>(null);

  const player = useMemo(() => {
    const checkpoints = () => store.get(ttsResumeCheckpointsAtom);
    const book = () => store.get(currentBookIdAtom);
    return new ReadAloudPlayer({
      invoke: (command, args) => invoke(command, args),
      view: () => store.get(foliateViewAtom) as ReadAloudView | undefined,
      settings: () => resolveReadAloudSettings(store.get(ttsSettingsAtom)),
      onStatus: setStatus,
      onError: (message) => store.set(ttsErrorAtom, message),
      onProgress: (current, total) => {
        store.set(ttsCurrentSentenceIndexAtom, current);
        store.set(ttsTotalSentencesAtom, total);
      },
      onBuffered: (count) => store.set(ttsBufferedCountAtom, count),
      onReadingAway: (relation) => store.set(ttsReadingAwayAtom, relation),
      checkpoint: () => {
        const id = book();
        return id ? (checkpoints()[id] ?? null) : null;
      },
      setCheckpoint: (checkpoint: TtsResumeCheckpoint | null) => {
        const id = book();
        if (!id) return;
        const { [id]: _old, ...rest } = checkpoints();
        store.set(ttsResumeCheckpointsAtom, checkpoint ? { ...rest, [id]: checkpoint } : rest);
      },
      onRenderSpeed: (modelId, ratio) => {
        const speeds = store.get(ttsRenderSpeedAtom);
        if (speeds[modelId] !== ratio) store.set(ttsRenderSpeedAtom, { ...speeds, [modelId]: ratio });
        const lowered = lowerUnsustainableRate(store.get(ttsPlaybackRateAtom), ratio);
        if (lowered) {
          store.set(ttsPlaybackRateAtom, lowered.rate);
          store.set(ttsNoticeAtom, lowered.notice);
        }
      },
      onEndReason: noteReadAloudEndReason,
      onSystemVoiceSpeaking: (speaking) => listening.clock.setPlaying(speaking),
      onSessionStart: () => {
        listening.clock.snapshot();
        listening.sample(playerRef.current?.coordinator.playedSeconds ?? 0);
        listening.book = getHistoryContext();
      },
      speech: webSpeech,
      traceFactory: windowTraceFactory,
    });
  }, [store, setStatus, listening]);
  playerRef.current = player;

  useEffect(() => () => player.dispose(), [player]);

  // Speed, voice and volume changes reach a running session.
  const { playbackRate, modelId, speakerId, volume, engine } = settings;
  const firstRate = useRef(true);
  useEffect(() => {
    if (firstRate.current) {
      firstRate.current = false;
      return;
    }
    player.changeRate(playbackRate);
  }, [player, playbackRate]);
  const voiceKey = `${modelId}:${speakerId}`;
  const lastVoice = useRef(voiceKey);
  useEffect(() => {
    if (lastVoice.current === voiceKey) return;
    lastVoice.current = voiceKey;
    player.changeVoice();
  }, [player, voiceKey]);
  useEffect(() => player.changeVolume(volume), [player, volume]);

  useEffect(() => player.locationChanged(location), [player, location]);

  // The engine of a model whose speed is known is loaded ahead, while a book is open.
  const measured = typeof renderSpeeds[modelId] === "number";
  const bookOpen = Boolean(bookId && view);
  useEffect(() => {
    if (!bookOpen || engine !== "downloaded" || !measured) return;
    const timer = setTimeout(() => void invoke("warm_tts_engine", { modelId }).catch(() => {}), TTS_WARMUP_DELAY_MS);
    return () => clearTimeout(timer);
  }, [bookOpen, engine, measured, modelId]);

  // So is an audio output for the next start, so that a start does not make its own.
  useEffect(() => {
    if (!bookOpen || engine !== "downloaded") return;
    const timer = setTimeout(() => player.prepareAudioOutput(), TTS_WARMUP_DELAY_MS);
    return () => {
      clearTimeout(timer);
      player.releaseAudioOutput();
    };
  }, [bookOpen, engine, player]);

  // The system voice may be paused when the window is hidden; it goes on when the window returns.
  useEffect(() => {
    const keepAlive = () => player.keepSystemVoiceAlive();
    document.addEventListener("visibilitychange", keepAlive);
    window.addEventListener("focus", keepAlive);
    window.addEventListener("pageshow", keepAlive);
    return () => {
      document.removeEventListener("visibilitychange", keepAlive);
      window.removeEventListener("focus", keepAlive);
      window.removeEventListener("pageshow", keepAlive);
    };
  }, [player]);

  const play = useCallback(() => player.play(), [player]);
  const stop = useCallback((options?: { reason?: string; preserveResume?: boolean }) => player.stop(options), [player]);
  const getListeningTotals = useCallback(() => {
    listening.sample(player.coordinator.playedSeconds);
    const totals: DailySeconds = { ...listening.desktop.totals };
    for (const [day, seconds] of Object.entries(listening.clock.snapshot())) totals[day] = (totals[day] ?? 0) + seconds;
    return totals;
  }, [player, listening]);
  const returnToReading = useCallback(() => player.returnToReading(), [player]);
  return { play, stop, getListeningTotals, returnToReading };
}
