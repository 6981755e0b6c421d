// The right side bar's voice app: the start view, or the call with its
// connection state, shared book, participants, invitations and controls.
import { useAtom, useAtomValue, useStore } from "jotai";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { FiMic, FiMicOff, FiPhone, FiPhoneOff, FiPlus, FiSend, FiX } from "react-icons/fi";
import { trackEvent } from "../../account/analytics";
import { Button } from "../../shell/components/Button";
import { LoadingSpinner } from "../../shell/components/LoadingSpinner";
import { useToast } from "../../shell/toasts";
import { SharedBookInfo } from "../together/SharedBookInfo";
import {
  currentRoomIdAtom,
  isInVoiceCallAtom,
  isVoiceConnectingAtom,
  isVoiceMutedAtom,
  voiceConnectionStateAtom,
  voiceErrorAtom,
  voiceParticipantsAtom,
  type VoiceConnectionState,
} from "./atoms";
import { getAvatarColor, getInitials } from "./avatar";
import type { MediaParticipant } from "./media";
import { useLeaveCall, useSignedInUser, useStartCall, useToggleMute } from "./useVoiceCall";
import { makerServiceAtom, sendVoiceInvite } from "./voiceService";

export const FAILED_TO_SEND_INVITE = "Failed to send invite";
const INVITE_SENT_MS = 2_000;
const ERROR_CLEAR_MS = 100;

const CONNECTION_TEXT: Record<VoiceConnectionState, string> = {
  idle: "Connecting…",
  connecting: "Connecting…",
  connected: "Connected",
  reconnecting: "Reconnecting…",
  failed: "Connection failed",
};

export function VoiceChatPanel() {
  const inCall = useAtomValue(isInVoiceCallAtom);
  return (
    <section aria-label="Voice Chat" className="flex h-full flex-col gap-4 p-4">
      {inCall ? <InCallView /> : <StartCallButton />}
    </section>
  );
}

function ConnectionStatus() {
  const state = useAtomValue(voiceConnectionStateAtom);
  const error = useAtomValue(voiceErrorAtom);
  const dot =
    state === "connected" ? "bg-green-500 animate-pulse" : state === "failed" ? "bg-red-500" : "bg-amber-500 animate-pulse";
  return (
    <div className="flex flex-col gap-1">
      <p className="flex items-center gap-2 text-sm text-[var(--muted)]" role="status" data-testid="voice-connection">
        <span className={`size-2 rounded-full ${dot}`} aria-hidden="true" />
        {CONNECTION_TEXT[state]}
      </p>
      {error && state !== "connected" && (
        <p className="text-sm text-red-500" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function InCallView() {
  return (
    <>
      <div className="flex flex-col gap-1">
        <h2 className="text-lg font-semibold">Voice Chat</h2>
        <ConnectionStatus />
      </div>
      <SharedBookInfo />
      <div className="min-h-0 flex-1 overflow-y-auto">
        <ParticipantsList />
      </div>
      <InviteSection />
      <InCallControls />
    </>
  );
}

/** Shows each new call error once as a toast while the start view is visible. */
function useErrorToast() {
  const [error, setError] = useAtom(voiceErrorAtom);
  const { addToast } = useToast();
  useEffect(() => {
    if (!error) return;
    addToast(error, "error");
    const timer = window.setTimeout(() => setError(null), ERROR_CLEAR_MS);
    return () => window.clearTimeout(timer);
  }, [error, addToast, setError]);
}

export function StartCallButton() {
  const user = useSignedInUser();
  const connecting = useAtomValue(isVoiceConnectingAtom);
  const startCall = useStartCall();
  useErrorToast();
  return (
    <div className="flex flex-col items-center gap-3 px-2 py-6 text-center">
      <h2 className="text-lg font-semibold">Voice Chat</h2>
      <p className="text-sm text-[var(--muted)]">Start a voice chat to talk with others while reading together</p>
      <Button
        variant="primary"
        disabled={connecting || !user}
        isLoading={connecting}
        loadingText="Connecting..."
        onClick={() => void startCall()}
      >
        <FiPhone size={16} aria-hidden="true" /> Start Call
      </Button>
      {!user && <p className="text-xs text-[var(--muted)]">Sign in to start voice chat</p>}
    </div>
  );
}

export function InCallControls() {
  const muted = useAtomValue(isVoiceMutedAtom);
  const toggleMute = useToggleMute();
  const leave = useLeaveCall();
  return (
    <div className="flex gap-2 border-t border-[var(--border)] pt-3">
      <Button className={`flex-1 ${muted ? "!bg-red-500 !text-white" : ""}`} onClick={toggleMute} aria-pressed={muted}>
        {muted ? <FiMicOff size={16} aria-hidden="true" /> : <FiMic size={16} aria-hidden="true" />}
        {muted ? "Unmute" : "Mute"}
      </Button>
      <Button className="flex-1" onClick={leave}>
        <FiPhoneOff size={16} aria-hidden="true" /> Leave
      </Button>
    </div>
  );
}

function ParticipantRow({ participant }: { participant: MediaParticipant }) {
  const { isSpeaking, isMuted } = participant;
  const status = isSpeaking ? "Speaking" : isMuted ? "Muted" : "Connected";
  return (
    <li className={`flex items-center gap-3 rounded-xl px-2 py-2 ${isSpeaking ? "bg-green-500/10" : ""}`}>
      <span
        className={`relative flex size-10 shrink-0 items-center justify-center rounded-full text-sm font-semibold text-white ${getAvatarColor(participant.id)} ${isSpeaking && !isMuted ? "ring-2 ring-green-500" : ""}`}
      >
        {getInitials(participant.name)}
        {isSpeaking && !isMuted && (
          <span className="absolute -top-0.5 -right-0.5 size-2.5 animate-pulse rounded-full bg-green-500" />
        )}
      </span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-sm font-medium">{participant.name}</span>
        <span className="text-xs text-[var(--muted)]">{status}</span>
      </span>
      {isMuted && <FiMicOff size={16} className="text-red-500" aria-label="Muted" />}
    </li>
  );
}

export function ParticipantsList() {
  const participants = useAtomValue(voiceParticipantsAtom);
  if (participants.length === 0) return <p className="text-sm text-[var(--muted)]">No participants yet</p>;
  return (
    <ul className="flex flex-col gap-1" aria-label="Participants">
      {participants.map((participant) => (
        <ParticipantRow key={participant.id} participant={participant} />
      ))}
    </ul>
  );
}

export function InviteSection() {
  const store = useStore();
  const user = useSignedInUser();
  const roomId = useAtomValue(currentRoomIdAtom);
  const [open, setOpen] = useState(false);
  const [email, setEmail] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);
  const sentTimer = useRef<number>();
  useEffect(() => () => window.clearTimeout(sentTimer.current), []);

  const send = async () => {
    const address = email.trim();
    if (!address || !roomId || !user || sending) return;
    setSending(true);
    setError(null);
    try {
      const reply = await sendVoiceInvite(store.get(makerServiceAtom).client, user, roomId, address);
      if (!reply.ok) {
        setError(reply.message ?? FAILED_TO_SEND_INVITE);
        return;
      }
      trackEvent("read_together_invite_sent");
      setSent(true);
      setEmail("");
      sentTimer.current = window.setTimeout(() => {
        setSent(false);
        setOpen(false);
      }, INVITE_SENT_MS);
    } catch (failure) {
      console.error("Failed to send invite:", failure);
      setError(FAILED_TO_SEND_INVITE);
    } finally {
      setSending(false);
    }
  };

  if (!open) {
    return (
      <button
        type="button"
        className="flex items-center gap-3 rounded-xl px-2 py-2 text-sm text-[var(--muted)] hover:text-[var(--text)]"
        onClick={() => setOpen(true)}
      >
        <span className="flex size-10 items-center justify-center rounded-full border-2 border-dashed border-[var(--border)]">
          <FiPlus size={16} aria-hidden="true" />
        </span>
        Invite someone
      </button>
    );
  }
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") void send();
  };
  return (
    <div className="flex flex-col gap-2 rounded-xl border border-[var(--border)] p-3">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">Invite someone</h3>
        <button type="button" className="icon-button" aria-label="Close invite" onClick={() => setOpen(false)}>
          <FiX size={14} aria-hidden="true" />
        </button>
      </div>
      <div className="flex gap-2">
        <input
          type="email"
          autoFocus
          value={email}
          placeholder="friend@example.com"
          aria-label="E-mail address"
          className="min-w-0 flex-1 rounded-lg border border-[var(--border)] bg-transparent px-2 py-1.5 text-sm"
          onChange={(event) => setEmail(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <Button size="sm" variant="primary" aria-label="Send invite" disabled={!email.trim() || sending} onClick={() => void send()}>
          {sending ? <LoadingSpinner size={14} /> : <FiSend size={14} aria-hidden="true" />}
        </Button>
      </div>
      {error && <p className="text-xs text-red-500">{error}</p>}
      {sent && <p className="text-xs text-green-600">Invite sent!</p>}
    </div>
  );
}
