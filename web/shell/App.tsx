import { TtsSessionProvider } from "../read-aloud/TtsSessionProvider";
import { AppContent } from "./AppContent";
import { VoiceChatProvider } from "./pending/social";

export function App() {
  return (
    <VoiceChatProvider>
      <TtsSessionProvider>
        <AppContent />
      </TtsSessionProvider>
    </VoiceChatProvider>
  );
}
