// The share dialog: a quote card to share, save or copy, and voice or camera
// reaction clips recorded over it. Mounted once by the frame; a request in
// reactionClipSessionAtom opens it.
import { useAtom } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { IoClose, IoMic, IoPause, IoPlay, IoShareOutline, IoSyncOutline, IoVideocam } from "react-icons/io5";
import { useIsMobile } from "../shell/device";
import { useBackButtonClose } from "../shell/overlays";
import { useToast } from "../shell/toasts";
import { reactionClipSessionAtom, type ShareRequest } from "./atoms";
import { cardQuoteText, cardTitle, getTitleMonogram } from "./cardText";
import { REACTION_MAX_DURATION_MS, formatClipTime, formatClipTimer, type RecordingResult } from "./clipMedia";
import { saveReactionClip, shareOrSaveReaction } from "./clipShare";
import { CARD_THEMES, THEME_STYLES, loadCoverImage, type CardRecord, type CardTheme } from "./quoteCard";
import { copyReactionCaption, saveQuoteCard, shareQuoteCard, shareResultToast, type ShareResult } from "./shareActions";
import { useReactionClip, type ClipMode, type ReactionClip } from "./useReactionClip";
import "./share-dialog.css";

type DialogMode = "card" | ClipMode;

const MODES: { id: DialogMode; label: string; icon?: JSX.Element }[] = [
  { id: "card", label: "Card" },
  { id: "voice", label: "Voice", icon: <IoMic aria-hidden="true" /> },
  { id: "camera", label: "Camera", icon: <IoVideocam aria-hidden="true" /> },
];

const PLAY_SPAN_END_SLACK_S = 0.05;
const UNPLAYED_LIT_SHARE = 0.35;

export function ReactionClipModal() {
  const [request, setRequest] = useAtom(reactionClipSessionAtom);
  if (!request) return null;
  return <ShareDialog request={request} close={() => setRequest(null)} />;
}

function ShareDialog({ request, close }: { request: ShareRequest; close: () => void }) {
  const { addToast } = useToast();
  const narrow = useIsMobile();
  const [theme, setTheme] = useState<CardTheme>("aurora");
  const [cover, setCover] = useState<HTMLImageElement | null>(null);
  const [busy, setBusy] = useState<"share" | "save" | null>(null);

  // A new request starts over: the card, the default theme, its own cover.
  useEffect(() => {
    let current = true;
    setTheme("aurora");
    setCover(null);
    void loadCoverImage(request.coverUrl).then((image) => current && setCover(image));
    return () => {
      current = false;
    };
  }, [request]);

  const card: CardRecord = useMemo(
    () => ({ quote: request.quote, title: request.title, author: request.author, coverImage: cover, dark: request.dark, theme }),
    [request, cover, theme],
  );
  const clip = useReactionClip(card);
  const { releaseAll, leaveClipMode } = clip;
  useEffect(() => leaveClipMode(), [request, leaveClipMode]);

  const recording = clip.status === "recording" && clip.mode !== null;
  const mode: DialogMode = clip.mode ?? "card";

  const closeDialog = useCallback(() => {
    releaseAll();
    close();
  }, [releaseAll, close]);
  const dismiss = useCallback(() => {
    if (!recording) closeDialog();
  }, [recording, closeDialog]);
  useBackButtonClose(true, dismiss);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && dismiss();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dismiss]);

  const report = useCallback(
    (result: ShareResult) => {
      const toast = shareResultToast(result);
      if (toast) addToast(toast.message, toast.type);
    },
    [addToast],
  );
  const runFileAction = async (kind: "share" | "save", action: () => Promise<ShareResult>) => {
    setBusy(kind);
    try {
      report(await action());
    } finally {
      setBusy(null);
    }
  };
  const copy = async () => {
    if (await copyReactionCaption(card)) addToast("Copied quote", "success");
    else addToast("Could not copy quote", "error");
  };

  const chooseMode = (next: DialogMode) => {
    if (recording || next === mode) return;
    if (next === "card") leaveClipMode();
    else clip.openDevices(next, "user");
  };

  const styles = THEME_STYLES[theme];
  const panelClass = narrow ? "share-dialog__panel share-dialog__panel--sheet" : "share-dialog__panel";

  return (
    <div className="share-dialog" onClick={(event) => event.target === event.currentTarget && dismiss()}>
      <div role="dialog" aria-modal="true" aria-label="Share quote" className={panelClass}>
        <div className="share-dialog__head">
          <div role="tablist" aria-label="Share mode" className={`share-dialog__tabs${recording ? " is-inert" : ""}`}>
            {MODES.map(({ id, label, icon }) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={mode === id}
                className={`share-dialog__tab${mode === id ? " is-selected" : ""}`}
                disabled={recording}
                onClick={() => chooseMode(id)}
              >
                {icon}
                {label}
              </button>
            ))}
          </div>
          <button type="button" aria-label="Close" className="share-dialog__close" onClick={closeDialog}>
            <IoClose aria-hidden="true" />
          </button>
        </div>

        <PreviewCard request={request} cover={cover} theme={theme} mode={mode} clip={clip} styles={styles} />

        {(mode === "card" || clip.status === "ready") && (
          <div className="share-dialog__themes">
            <div role="radiogroup" aria-label="Card theme" className="share-dialog__swatches">
              {CARD_THEMES.map(({ id, label, swatch }) => (
                <button
                  key={id}
                  type="button"
                  role="radio"
                  aria-checked={theme === id}
                  aria-label={label}
                  title={label}
                  className={`share-dialog__swatch${theme === id ? " is-chosen" : ""}`}
                  style={{ background: swatch }}
                  onClick={() => setTheme(id)}
                />
              ))}
            </div>
            {mode !== "card" && <span className="share-dialog__limit">Up to 30s</span>}
          </div>
        )}

        {mode === "card" ? (
          <div className="share-dialog__actions">
            <button type="button" className="share-dialog__button share-dialog__button--primary" disabled={busy !== null} onClick={() => void runFileAction("share", () => shareQuoteCard(card))}>
              <IoShareOutline aria-hidden="true" /> Share
            </button>
            <button type="button" className="share-dialog__button" onClick={() => void copy()}>
              Copy Text
            </button>
            <button type="button" className="share-dialog__button" disabled={busy !== null} onClick={() => void runFileAction("save", () => saveQuoteCard(card))}>
              Save
            </button>
          </div>
        ) : (
          <ClipActions clip={clip} card={card} busy={busy} runFileAction={runFileAction} backToCard={() => chooseMode("card")} />
        )}
      </div>
    </div>
  );
}

function ClipActions({
  clip,
  card,
  busy,
  runFileAction,
  backToCard,
}: {
  clip: ReactionClip;
  card: CardRecord;
  busy: "share" | "save" | null;
  runFileAction: (kind: "share" | "save", action: () => Promise<ShareResult>) => Promise<void>;
  backToCard: () => void;
}) {
  if (clip.status === "error") {
    return (
      <div className="share-dialog__actions">
        <button type="button" className="share-dialog__button share-dialog__button--wide" onClick={backToCard}>
          Back to Quote Card
        </button>
      </div>
    );
  }
  if (clip.status === "recording") {
    return (
      <div className="share-dialog__actions">
        <button type="button" className="share-dialog__button" onClick={clip.cancelRecording}>
          Cancel
        </button>
        <button type="button" className="share-dialog__button share-dialog__button--stop" onClick={clip.stopRecording}>
          Stop Recording
        </button>
      </div>
    );
  }
  if (clip.status === "review") {
    const ready: RecordingResult | null = clip.shareable;
    const disabled = !ready || busy !== null;
    return (
      <div className="share-dialog__actions">
        <button type="button" className="share-dialog__button" onClick={clip.retake}>
          Retake
        </button>
        <button type="button" className="share-dialog__button" disabled={disabled} onClick={() => ready && void runFileAction("save", () => saveReactionClip(ready))}>
          Save
        </button>
        <button
          type="button"
          className="share-dialog__button share-dialog__button--primary"
          disabled={disabled}
          onClick={() => ready && void runFileAction("share", () => shareOrSaveReaction(ready, card))}
        >
          <IoShareOutline aria-hidden="true" /> {ready ? "Share" : "Preparing…"}
        </button>
      </div>
    );
  }
  return (
    <div className="share-dialog__actions">
      <button
        type="button"
        className="share-dialog__button share-dialog__button--primary share-dialog__button--wide"
        disabled={clip.status !== "ready"}
        onClick={() => void clip.startRecording()}
      >
        <span className="share-dialog__record-dot" aria-hidden="true" /> Start Recording
      </button>
    </div>
  );
}

interface PreviewProps {
  request: ShareRequest;
  cover: HTMLImageElement | null;
  theme: CardTheme;
  mode: DialogMode;
  clip: ReactionClip;
  styles: (typeof THEME_STYLES)[CardTheme];
}

function PreviewCard({ request, cover, theme, mode, clip, styles }: PreviewProps) {
  const quote = cardQuoteText(request.quote);
  const long = quote.length - 2 > 200;
  const quoteStyle: CSSProperties =
    mode === "camera" ? { fontSize: 18, lineHeight: 1.35 } : { fontSize: long ? 18.5 : 21, lineHeight: 1.38 };
  const title = cardTitle(request.title);
  const author = request.author?.trim();
  return (
    <div className={`share-dialog__card share-dialog__card--${theme}`} style={{ background: styles.background, color: styles.text }}>
      <div className="share-dialog__card-body">
        <p className="share-dialog__quote scrollbar-thin" style={quoteStyle}>
          {quote}
        </p>
        <div className="share-dialog__footer" style={{ borderTopColor: styles.divider }}>
          {cover ? (
            <img className="share-dialog__cover" src={cover.src} alt="" />
          ) : (
            <span className="share-dialog__cover share-dialog__monogram" aria-hidden="true">
              {getTitleMonogram(title)}
            </span>
          )}
          <span className="share-dialog__book">
            <span className="share-dialog__title">{title}</span>
            {author && (
              <span className="share-dialog__author" style={{ color: styles.muted }}>
                {author}
              </span>
            )}
          </span>
          <span className="share-dialog__wordmark">ovrel</span>
        </div>
      </div>
      {mode === "voice" && <VoiceDock clip={clip} theme={theme} styles={styles} />}
      {mode === "camera" && <CameraArea clip={clip} />}
    </div>
  );
}

function Bars({ levels, lit, theme }: { levels: number[]; lit: number; theme: CardTheme }) {
  const on = theme === "parchment" ? "#405f57" : "#8cad9f";
  const off = theme === "parchment" ? "rgba(28, 26, 23, 0.18)" : "rgba(255, 255, 255, 0.18)";
  return (
    <span className="share-dialog__bars" aria-hidden="true">
      {levels.map((level, i) => (
        <span key={i} style={{ height: Math.min(22, Math.max(5, Math.round(level * 22))), background: i < lit ? on : off }} />
      ))}
    </span>
  );
}

function VoiceDock({ clip, theme, styles }: { clip: ReactionClip; theme: CardTheme; styles: PreviewProps["styles"] }) {
  const dockStyle: CSSProperties = { background: styles.dock, borderTopColor: styles.dockBorder };
  if (clip.status === "error") {
    return (
      <div className="share-dialog__dock share-dialog__dock--message" style={dockStyle} role="alert">
        {clip.error}
      </div>
    );
  }
  if (clip.status === "review" && clip.result && clip.reviewUrl) {
    return <VoiceReview clip={clip} theme={theme} dockStyle={dockStyle} />;
  }
  const recording = clip.status === "recording";
  return (
    <div className="share-dialog__dock" style={dockStyle}>
      {recording ? (
        <span className="share-dialog__pulse" aria-hidden="true" />
      ) : (
        <span className="share-dialog__mic-badge">
          <IoMic aria-hidden="true" /> {clip.status === "boot" ? "Opening mic…" : "Mic ready"}
        </span>
      )}
      <Bars levels={clip.bars} lit={recording ? clip.bars.length : 4} theme={theme} />
      {recording && <span className="share-dialog__timer">{formatClipTimer(clip.elapsedMs, REACTION_MAX_DURATION_MS)}</span>}
      {recording && <span className="share-dialog__progress" style={{ width: `${Math.min(100, (clip.elapsedMs / REACTION_MAX_DURATION_MS) * 100)}%` }} />}
    </div>
  );
}

/** The raw recording played within the kept span. */
function VoiceReview({ clip, theme, dockStyle }: { clip: ReactionClip; theme: CardTheme; dockStyle: CSSProperties }) {
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const result = clip.result!;
  const spanStart = (result.trimStartMs ?? 0) / 1000;
  const spanEnd = (result.trimEndMs ?? result.durationMs) / 1000;
  const span = Math.max(0.001, spanEnd - spanStart);

  useEffect(() => {
    if (!playing) return;
    let frame = requestAnimationFrame(function follow() {
      const element = audio.current;
      if (!element) return;
      if (element.currentTime >= spanEnd || element.ended) {
        element.pause();
        element.currentTime = spanStart;
        setPosition(spanStart);
        setPlaying(false);
        return;
      }
      setPosition(element.currentTime);
      frame = requestAnimationFrame(follow);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, spanStart, spanEnd]);

  const toggle = () => {
    const element = audio.current;
    if (!element) return;
    if (playing) {
      element.pause();
      setPlaying(false);
      return;
    }
    if (element.currentTime < spanStart || element.currentTime >= spanEnd - PLAY_SPAN_END_SLACK_S) element.currentTime = spanStart;
    element.play().then(
      () => setPlaying(true),
      (error: unknown) => console.error("Could not play the recorded clip:", error),
    );
  };

  const played = Math.min(1, Math.max(0, (position - spanStart) / span));
  const peaks = result.waveformPeaks ?? clip.bars;
  const lit = Math.round((playing || played > 0 ? played : UNPLAYED_LIT_SHARE) * peaks.length);
  return (
    <div className="share-dialog__dock" style={dockStyle}>
      <audio ref={audio} src={clip.reviewUrl ?? undefined} preload="auto" hidden />
      <button type="button" className="share-dialog__play" aria-label={playing ? "Pause preview" : "Play preview"} onClick={toggle}>
        {playing ? <IoPause aria-hidden="true" /> : <IoPlay aria-hidden="true" />}
      </button>
      <Bars levels={peaks} lit={lit} theme={theme} />
      <span className="share-dialog__timer">
        {formatClipTime((position - spanStart) * 1000)} / {formatClipTime(span * 1000)}
      </span>
    </div>
  );
}

function CameraArea({ clip }: { clip: ReactionClip }) {
  const live = useRef<HTMLVideoElement>(null);
  const recorded = useRef<HTMLVideoElement>(null);
  const [paused, setPaused] = useState(true);

  useEffect(() => {
    const element = live.current;
    if (!element) return;
    element.srcObject = clip.stream;
    if (clip.stream) element.play().catch(() => {});
  }, [clip.stream, clip.status]);

  if (clip.status === "error") {
    return (
      <div className="share-dialog__camera share-dialog__camera--message" role="alert">
        {clip.error}
      </div>
    );
  }
  if (clip.status === "review" && clip.reviewUrl) {
    const toggle = () => {
      const element = recorded.current;
      if (!element) return;
      if (element.paused) void element.play().catch(() => {});
      else element.pause();
    };
    return (
      <div className="share-dialog__camera" onClick={toggle}>
        {/* Its own element: the live view's keeps the camera as its source object, which wins over src. */}
        <video
          key="recorded"
          ref={recorded}
          src={clip.reviewUrl}
          playsInline
          className="share-dialog__camera-video"
          onPlay={() => setPaused(false)}
          onPause={() => setPaused(true)}
          onEnded={() => setPaused(true)}
        />
        {paused && (
          <button type="button" className="share-dialog__play share-dialog__play--centre" aria-label="Play recorded clip">
            <IoPlay aria-hidden="true" />
          </button>
        )}
      </div>
    );
  }
  const recording = clip.status === "recording";
  return (
    <div className="share-dialog__camera">
      {clip.status === "boot" ? (
        <span className="share-dialog__camera-note">Opening camera…</span>
      ) : (
        <video key="live" ref={live} muted autoPlay playsInline className={`share-dialog__camera-video${clip.facing === "user" ? " is-mirrored" : ""}`} />
      )}
      {clip.status !== "boot" && (
        <span className="share-dialog__live">
          {recording ? (
            <>
              <span className="share-dialog__pulse" aria-hidden="true" /> {formatClipTimer(clip.elapsedMs, REACTION_MAX_DURATION_MS)}
            </>
          ) : (
            "Live"
          )}
        </span>
      )}
      {clip.status === "ready" && (
        <button
          type="button"
          className="share-dialog__flip"
          aria-label="Flip camera"
          onClick={() => clip.openDevices("camera", clip.facing === "user" ? "environment" : "user")}
        >
          <IoSyncOutline aria-hidden="true" />
        </button>
      )}
      {recording && <span className="share-dialog__progress" style={{ width: `${Math.min(100, (clip.elapsedMs / REACTION_MAX_DURATION_MS) * 100)}%` }} />}
    </div>
  );
}
