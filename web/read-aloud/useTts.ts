// The read-aloud hook: one player for the app's life, driven by the open book
// view, writing its state into the read-aloud atoms.
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useCallback, useEffect, useMemo, useRef } from "react";
import { lastLocationAtom, foliateViewAtom } from "../reader/atoms";
import { invoke } from "../shell/commands";
import { ttsErrorAtom, ttsPlaybackRateAtom, ttsStatusAtom } from "./atoms";
import { DEFAULT_TTS_MODEL_ID } from "./models";
import { ReadAloudPlayer, type ReadAloudSettings, type ReadAloudView } from "./readAloudPlayer";

const DEFAULT_SPEAKER_ID = 0;

export interface TtsControls {
  play: () => void;
  stop: () => Promise<void>;
  getListeningTotals: () => Record<string, number>;
  returnToReading: () => void;
}

export function useTts(): TtsControls {
  const store = useStore();
  const setStatus = useSetAtom(ttsStatusAtom);
  const setError = useSetAtom(ttsErrorAtom);
  const rate = useAtomValue(ttsPlaybackRateAtom);
  const location = useAtomValue(lastLocationAtom);
  const playerRef = useRef<ReadAloudPlayer | null>(null);

  const player = useMemo(() => {
    const settings = (): ReadAloudSettings => ({
      modelId: DEFAULT_TTS_MODEL_ID,
      speakerId: DEFAULT_SPEAKER_ID,
      playbackRate: store.get(ttsPlaybackRateAtom),
      highlight: true,
      volume: 1,
    });
    return new ReadAloudPlayer({
      invoke: (command, args) => invoke(command, args),
      view: () => store.get(foliateViewAtom) as ReadAloudView | undefined,
      settings,
      onStatus: setStatus,
      onError: setError,
    });
  }, [store, setStatus, setError]);
  playerRef.current = player;

  useEffect(() => () => player.dispose(), [player]);
  useEffect(() => player.changeRate(rate), [player, rate]);
  useEffect(() => player.locationChanged(location?.cfi ?? null), [player, location]);

  const play = useCallback(() => playerRef.current?.play(), []);
  const stop = useCallback(async () => {
    await playerRef.current?.stop();
  }, []);
  // Listening totals per day are not counted yet.
  const getListeningTotals = useCallback(() => ({}), []);
  const returnToReading = useCallback(() => {}, []);
  return { play, stop, getListeningTotals, returnToReading };
}
