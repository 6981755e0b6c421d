// Followers' ways back to where the leader reads.
import { useAtomValue } from "jotai";
import { FiBookOpen, FiNavigation } from "react-icons/fi";
import { foliateViewAtom, lastLocationAtom } from "../../reader/atoms";
import { isVoiceFollowerAtom, leaderFocalCfiAtom } from "./atoms";

function useLeaderJump() {
  const isFollower = useAtomValue(isVoiceFollowerAtom);
  const leaderCfi = useAtomValue(leaderFocalCfiAtom);
  const ownCfi = useAtomValue(lastLocationAtom)?.cfi ?? null;
  const view = useAtomValue(foliateViewAtom);
  const jump = () => {
    if (view && leaderCfi) void view.goTo(leaderCfi).catch((error: unknown) => console.warn("Failed to jump to the leader:", error));
  };
  return { isFollower, leaderCfi, atLeader: leaderCfi !== null && leaderCfi === ownCfi, jump };
}

export function JumpToLeaderButton() {
  const { isFollower, leaderCfi, atLeader, jump } = useLeaderJump();
  if (!isFollower || !leaderCfi || atLeader) return null;
  return (
    <button
      type="button"
      title="Jump to where the leader is reading"
      className="group fixed right-6 bottom-20 z-30 flex items-center gap-2 rounded-full bg-indigo-500 px-4 py-2.5 text-sm font-medium text-white shadow-lg hover:bg-indigo-600"
      onClick={jump}
    >
      <span className="absolute inset-0 -z-10 animate-ping rounded-full bg-indigo-400 opacity-40 group-hover:hidden" />
      <FiNavigation size={16} aria-hidden="true" /> Jump to Leader
    </button>
  );
}

export function JumpToLeaderCompact() {
  const { leaderCfi, atLeader, jump } = useLeaderJump();
  if (!leaderCfi) return null;
  if (atLeader) {
    return (
      <button type="button" disabled className="mt-2 rounded-lg bg-[var(--border)] px-3 py-1.5 text-xs text-[var(--muted)]">
        Following leader
      </button>
    );
  }
  return (
    <button
      type="button"
      className="mt-2 flex items-center gap-1.5 rounded-lg bg-indigo-500 px-3 py-1.5 text-xs font-medium text-white hover:bg-indigo-600"
      onClick={jump}
    >
      <FiBookOpen size={12} aria-hidden="true" /> Jump to leader
    </button>
  );
}
