// The offer to join a room that an invitation or a link named.
import { useAtom } from "jotai";
import { FiPhone } from "react-icons/fi";
import { Button } from "../../shell/components/Button";
import { pendingRoomIdAtom, showVoiceJoinPromptAtom } from "./atoms";
import { useJoinCall, useSignedInUser } from "./useVoiceCall";

export function VoiceJoinPrompt() {
  const [show, setShow] = useAtom(showVoiceJoinPromptAtom);
  const [pendingRoomId, setPendingRoomId] = useAtom(pendingRoomIdAtom);
  const user = useSignedInUser();
  const { join, joining } = useJoinCall();
  if (!show || !pendingRoomId) return null;
  const decline = () => {
    setShow(false);
    setPendingRoomId(null);
  };
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Voice Chat Invitation"
        className="w-full max-w-[24rem] rounded-2xl border border-[var(--border)] bg-[var(--card)] p-6 text-[var(--text)] shadow-xl"
      >
        <h2 className="mb-2 text-lg font-semibold">Voice Chat Invitation</h2>
        <p className="mb-4 text-sm text-[var(--muted)]">You've been invited to join a voice chat. Would you like to join?</p>
        {!user && <p className="mb-4 text-sm text-orange-500">Please sign in to join voice chats.</p>}
        <div className="flex justify-end gap-2">
          <Button onClick={decline}>Decline</Button>
          <Button
            variant="primary"
            disabled={joining || !user}
            isLoading={joining}
            loadingText="Joining..."
            onClick={() => void join()}
          >
            <FiPhone size={16} aria-hidden="true" /> Join Call
          </Button>
        </div>
      </div>
    </div>
  );
}

