// `ovrel://voice?roomId=…` links, from the program's start or from a later
// launch, open the join prompt for that room.
import { useSetAtom } from "jotai";
import { useEffect } from "react";
import { getCurrentDeepLinks, onOpenUrl } from "../../platform";
import { pendingRoomIdAtom, showVoiceJoinPromptAtom } from "./atoms";
import { parseVoiceRoomId } from "./roomId";

export function useVoiceDeepLink(): void {
  const setPendingRoomId = useSetAtom(pendingRoomIdAtom);
  const setShowPrompt = useSetAtom(showVoiceJoinPromptAtom);
  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | null = null;
    const offer = (links: readonly string[] | null | undefined) => {
      if (!mounted || !Array.isArray(links)) return;
      for (const link of links) {
        const roomId = typeof link === "string" ? parseVoiceRoomId(link) : null;
        if (!roomId) continue;
        setPendingRoomId(roomId);
        setShowPrompt(true);
        return;
      }
    };
    getCurrentDeepLinks().then(offer, (error: unknown) => console.error("Failed to read the start links:", error));
    onOpenUrl(offer).then(
      (stop) => {
        if (mounted) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.error("Failed to listen for links:", error),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [setPendingRoomId, setShowPrompt]);
}
