// Turns the user's presence in the open book into reading time. The reading
// accumulator is sampled every 15 s and on every change of state; what it
// counts is written to the history for the book that was open while it was
// counted. While read-aloud plays or buffers nothing counts as reading: the
// player's audio clock counts that time as listening instead, and its totals
// feed the daily listening analytics.
import { useEffect, useMemo, useRef } from "react";
import { trackEvent } from "../account/analytics";
import { listeningDelta, METRICS_SAMPLE_MS, ReadingMetrics, type DailySeconds } from "../read-aloud/listeningClock";
import type { FoliateSectionContents } from "../reader/foliate";
import { setHistoryContext, historyStore } from "./historyStore";

export const METRICS_INTERACTION_EVENT = "ovrel-reading-metrics-interaction";
export const METRICS_STATE_EVENT = "ovrel-reading-metrics-state";

export interface HistoryBook {
  contentKey: string;
  title: string;
  author: string;
}

/** The part of the book view watched: its section documents and its "load" events. */
export interface MetricsView extends EventTarget {
  renderer?: { getContents(): Pick<FoliateSectionContents, "doc">[] } | null;
}

export interface ReadingMetricsInput {
  view: MetricsView | null | undefined;
  /** Any value that changes whenever the reading position does. */
  location: unknown;
  readerVisible: boolean;
  playbackStatus: string;
  getListeningTotals: () => DailySeconds | Promise<DailySeconds>;
  historyBook: HistoryBook | null | undefined;
  historyOwner?: string;
}

interface Span {
  book: HistoryBook;
  owner: string;
  from: number;
  to: number;
}

const ACTIVITY_EVENTS = ["pointerdown", "keydown", "wheel", "touchstart"] as const;
const dispatch = (name: string) => window.dispatchEvent(new Event(name));

/** Watches one section document for activity and its window for focus changes; answers the clean-up. */
function watchDocument(doc: Document): () => void {
  const interacted = () => dispatch(METRICS_INTERACTION_EVENT);
  const stateChanged = () => dispatch(METRICS_STATE_EVENT);
  const win = doc.defaultView;
  for (const name of ACTIVITY_EVENTS) doc.addEventListener(name, interacted, { passive: true });
  win?.addEventListener("focus", stateChanged);
  win?.addEventListener("blur", stateChanged);
  return () => {
    for (const name of ACTIVITY_EVENTS) doc.removeEventListener(name, interacted);
    win?.removeEventListener("focus", stateChanged);
    win?.removeEventListener("blur", stateChanged);
  };
}

export function useReadingMetrics(input: ReadingMetricsInput): void {
  const { view, location, readerVisible, playbackStatus, getListeningTotals, historyOwner = "" } = input;
  // One object per book, so that spans of one book join however often the caller rebuilds it.
  const contentKey = input.historyBook?.contentKey;
  const title = input.historyBook?.title ?? "";
  const author = input.historyBook?.author ?? "";
  const historyBook = useMemo(() => (contentKey ? { contentKey, title, author } : null), [contentKey, title, author]);
  const ready = Boolean(view);

  const latest = useRef({ ready, readerVisible, playbackStatus, getListeningTotals, historyBook, historyOwner });
  latest.current = { ready, readerVisible, playbackStatus, getListeningTotals, historyBook, historyOwner };

  useEffect(() => {
    setHistoryContext(historyBook ? { ...historyBook, userId: historyOwner } : null);
    return () => setHistoryContext(null);
  }, [historyBook, historyOwner]);

  useEffect(() => {
    dispatch(METRICS_INTERACTION_EVENT);
  }, [location]);

  useEffect(() => {
    if (!view) return;
    const watched = new Map<Document, () => void>();
    const watch = (doc: Document | undefined) => {
      if (doc && !watched.has(doc)) watched.set(doc, watchDocument(doc));
    };
    for (const { doc } of view.renderer?.getContents() ?? []) watch(doc);
    const onLoad = (event: Event) => watch((event as CustomEvent<{ doc?: Document }>).detail?.doc);
    view.addEventListener("load", onLoad);
    return () => {
      view.removeEventListener("load", onLoad);
      for (const unwatch of watched.values()) unwatch();
    };
  }, [view]);

  useEffect(() => {
    dispatch(METRICS_STATE_EVENT);
  }, [ready, readerVisible, playbackStatus, getListeningTotals, historyBook, historyOwner]);

  useEffect(() => {
    let fetching = false;
    let flushPending = false;
    let disposed = false;
    let lastListeningTotals: DailySeconds | null = null;
    let recordState = latest.current;
    let pendingSpan: Span | null = null;

    const commit = () => {
      if (!pendingSpan) return;
      const { book, owner, from, to } = pendingSpan;
      pendingSpan = null;
      historyStore.record({ ...book, userId: owner }, from, to, "reading").catch(() => {});
    };

    const metrics = new ReadingMetrics(
      ({ name, data }) => trackEvent(name, data),
      (from, to) => {
        const { historyBook: book, historyOwner: owner } = recordState;
        if (!book || to <= from) return;
        if (pendingSpan && pendingSpan.book === book && pendingSpan.owner === owner && pendingSpan.to === from) {
          pendingSpan.to = to;
          return;
        }
        commit();
        pendingSpan = { book, owner, from, to };
      },
      Date.now(),
    );

    const applyState = () => {
      const inputs = latest.current;
      const present = document.hasFocus() && document.visibilityState === "visible";
      const listening = inputs.playbackStatus === "playing" || inputs.playbackStatus === "buffering";
      // Spans sampled inside setState still belong to the inputs before it.
      metrics.setState(inputs.ready && inputs.readerVisible && present, listening);
      recordState = inputs;
    };

    const tick = async (force = false) => {
      flushPending ||= force;
      applyState();
      metrics.sample();
      commit();
      if (force) metrics.flush();
      if (!fetching) {
        fetching = true;
        try {
          const totals = await latest.current.getListeningTotals();
          if (!disposed && lastListeningTotals) metrics.addListening(listeningDelta(lastListeningTotals, totals));
          lastListeningTotals = totals;
        } catch {
          // the next tick asks again
        }
        fetching = false;
      }
      if (flushPending && !fetching && !disposed) {
        metrics.flush();
        flushPending = false;
      }
    };
    const forcedTick = () => void tick(true);
    const interaction = () => {
      if (latest.current.ready && latest.current.readerVisible) metrics.interact();
    };

    const forced: [EventTarget, string][] = [
      [window, "focus"],
      [window, "blur"],
      [document, "visibilitychange"],
      [window, "pagehide"],
      [window, METRICS_STATE_EVENT],
    ];
    for (const [target, name] of forced) target.addEventListener(name, forcedTick);
    window.addEventListener(METRICS_INTERACTION_EVENT, interaction);
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, interaction, { passive: true });
    const timer = setInterval(() => void tick(), METRICS_SAMPLE_MS);
    void tick();

    return () => {
      metrics.sample();
      commit();
      metrics.flush();
      disposed = true;
      clearInterval(timer);
      for (const [target, name] of forced) target.removeEventListener(name, forcedTick);
      window.removeEventListener(METRICS_INTERACTION_EVENT, interaction);
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, interaction);
    };
  }, []);
}
