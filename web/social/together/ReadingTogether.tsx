// Mounted by the book view while a book is open: positions and cursors of the
// room, and the follower's floating way back to the leader.
import { useAtomValue } from "jotai";
import { foliateViewAtom } from "../../reader/atoms";
import { useParticipantCursors, useVoiceFocalPoint } from "./focalPoint";
import { JumpToLeaderButton } from "./JumpToLeader";

export function ReadingTogether() {
  const view = useAtomValue(foliateViewAtom);
  useVoiceFocalPoint(view);
  useParticipantCursors(view);
  return <JumpToLeaderButton />;
}
