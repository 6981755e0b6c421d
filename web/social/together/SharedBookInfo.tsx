// The voice panel's card for the room's shared book.
import { useAtomValue } from "jotai";
import { FiBook } from "react-icons/fi";
import { isSessionBookLoadingAtom, isVoiceFollowerAtom } from "./atoms";
import { JumpToLeaderCompact } from "./JumpToLeader";
import { useRoomRow } from "./useVoiceBookSync";

export function SharedBookInfo() {
  const room = useRoomRow();
  const loading = useAtomValue(isSessionBookLoadingAtom);
  const isFollower = useAtomValue(isVoiceFollowerAtom);
  if (!room?.sharedBookId) return null;
  return (
    <div className="flex items-start gap-3 rounded-xl border border-[var(--border)] p-3" data-testid="shared-book">
      <FiBook size={18} className="mt-0.5 shrink-0 text-indigo-500" aria-hidden="true" />
      <div className="min-w-0">
        <p className="text-xs text-[var(--muted)]">{loading ? "Loading book..." : "Sharing"}</p>
        <p className="truncate text-sm font-medium">{room.sharedBookTitle || "Unknown Book"}</p>
        {isFollower && <JumpToLeaderCompact />}
      </div>
    </div>
  );
}
