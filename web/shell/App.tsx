import { TtsSessionProvider } from "../read-aloud/TtsSessionProvider";
import { AppContent } from "./AppContent";
import { VoiceChatProvider } from "../social/voice";

export function App() {
  return (
    <VoiceChatProvider>
      <TtsSessionProvider>
        <AppContent />
      </TtsSessionProvider>
    </VoiceChatProvider>
  );
}
