// The reader's top-bar pieces of the call: the participants' avatars, the mute
// button and the button that opens the voice app.
import { useAtomValue, useSetAtom } from "jotai";
import { FiMic, FiMicOff, FiPhone } from "react-icons/fi";
import { currentSidebarAppAtom, showRightSidebarAtom } from "../sidebar/atoms";
import { isInVoiceCallAtom, isVoiceMutedAtom, voiceParticipantsAtom } from "./atoms";
import { getAvatarColor, getInitials } from "./avatar";
import { useToggleMute } from "./useVoiceCall";

const SHOWN_AVATARS = 4;

function useOpenVoiceApp() {
  const setShowRight = useSetAtom(showRightSidebarAtom);
  const setApp = useSetAtom(currentSidebarAppAtom);
  return () => {
    setShowRight(true);
    setApp("voicechat");
  };
}

export function VoiceChatAvatars() {
  const inCall = useAtomValue(isInVoiceCallAtom);
  const participants = useAtomValue(voiceParticipantsAtom);
  const openVoiceApp = useOpenVoiceApp();
  if (!inCall || participants.length === 0) return null;
  const rest = participants.length - SHOWN_AVATARS;
  return (
    <button
      type="button"
      className="flex items-center rounded-full px-1 py-0.5 hover:bg-[color-mix(in_srgb,var(--text)_7%,transparent)]"
      title="Open voice chat"
      aria-label="Open voice chat"
      onClick={openVoiceApp}
    >
      <span className="flex -space-x-2">
        {participants.slice(0, SHOWN_AVATARS).map((participant) => {
          const status = `${participant.isMuted ? " (muted)" : ""}${participant.isSpeaking ? " (speaking)" : ""}`;
          return (
            <span
              key={participant.id}
              data-testid="voice-avatar"
              title={`${participant.name}${status}`}
              className={`relative flex size-7 items-center justify-center rounded-full border-2 border-[var(--bg)] text-[0.65rem] font-semibold text-white ${getAvatarColor(participant.id)} ${participant.isSpeaking ? "ring-2 ring-green-500" : ""}`}
            >
              {getInitials(participant.name)}
              {participant.isMuted && (
                <span className="absolute -right-1 -bottom-1 flex size-3.5 items-center justify-center rounded-full bg-red-500">
                  <FiMicOff size={8} aria-hidden="true" />
                </span>
              )}
              {participant.isSpeaking && !participant.isMuted && (
                <span className="absolute -top-0.5 -right-0.5 size-2 animate-pulse rounded-full bg-green-500" />
              )}
            </span>
          );
        })}
      </span>
      {rest > 0 && <span className="ml-1.5 text-xs font-medium text-[var(--muted)]">+{rest}</span>}
    </button>
  );
}

export function MuteButton() {
  const muted = useAtomValue(isVoiceMutedAtom);
  const toggleMute = useToggleMute();
  const label = muted ? "Unmute" : "Mute";
  return (
    <button
      type="button"
      className={`icon-button ${muted ? "text-red-500" : ""}`}
      title={label}
      aria-label={label}
      aria-pressed={muted}
      onClick={toggleMute}
    >
      {muted ? <FiMicOff size={18} aria-hidden="true" /> : <FiMic size={18} aria-hidden="true" />}
    </button>
  );
}

export function VoiceChatControls() {
  const inCall = useAtomValue(isInVoiceCallAtom);
  return inCall ? <MuteButton /> : null;
}

export function VoiceChatButton() {
  const inCall = useAtomValue(isInVoiceCallAtom);
  const openVoiceApp = useOpenVoiceApp();
  if (inCall) return null;
  return (
    <button type="button" className="icon-button" title="Voice chat" aria-label="Voice chat" onClick={openVoiceApp}>
      <FiPhone size={18} aria-hidden="true" />
    </button>
  );
}
