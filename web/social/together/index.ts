// Reading together in a voice room: roles, the shared book and positions.
export {
  isSessionBookLoadingAtom,
  isSessionBookOpenedAtom,
  isVoiceFollowerAtom,
  isVoiceLeaderDerivedAtom,
  leaderFocalCfiAtom,
  sessionBookDataAtom,
  sessionBookMetadataAtom,
  sessionBookSourceAtom,
  type SessionBookMetadata,
} from "./atoms";
export { CURSOR_COLORS, LEADER_FOCAL_COLOR, drawCursor, eraseCursor, getColorForUser, onOverlayRebuild } from "./cursors";
export {
  useFollowerFocalSync,
  useLeaderFocalPoint,
  useParticipantCursors,
  useParticipantPositionBroadcast,
  useVoiceFocalPoint,
} from "./focalPoint";
export { JumpToLeaderButton, JumpToLeaderCompact } from "./JumpToLeader";
export { ReadingTogether } from "./ReadingTogether";
export { SharedBookInfo } from "./SharedBookInfo";
export { ensureSessionBooksDir, getSessionBookPath, getSessionBooksDir } from "./sessionBooks";
export { VoiceBookSyncManager, useVoiceBookSync } from "./useVoiceBookSync";
