// The voice call's public face for the rest of the interface.
export {
  cloudDatabaseAtom,
  currentRoomIdAtom,
  currentUserIdAtom,
  isInVoiceCallAtom,
  isVoiceConnectingAtom,
  isVoiceMutedAtom,
  livekitUrlAtom,
  mediaRoomFactoryAtom,
  pendingRoomIdAtom,
  roomCreatorIdAtom,
  showVoiceJoinPromptAtom,
  voiceConnectionStateAtom,
  voiceErrorAtom,
  voiceJoinSourceAtom,
  voiceParticipantsAtom,
  voiceTokenAtom,
} from "./atoms";
export { getAvatarColor, getInitials } from "./avatar";
export type { MediaParticipant, MediaRoom, MediaRoomFactory } from "./media";
export { preflightMicrophoneAccess } from "./preflight";
export { isSafeRoomId, parseVoiceRoomId } from "./roomId";
export { useIncomingVoiceInvites, notifyInvite, FRESH_WINDOW_MS } from "./useIncomingVoiceInvites";
export { useVoiceDeepLink } from "./useVoiceDeepLink";
export { MuteButton, VoiceChatAvatars, VoiceChatButton, VoiceChatControls } from "./VoiceChatAvatars";
export { InCallControls, InviteSection, ParticipantsList, StartCallButton, VoiceChatPanel } from "./VoiceChatPanel";
export { VoiceChatProvider } from "./VoiceChatProvider";
export { VoiceJoinPrompt } from "./VoiceJoinPrompt";
