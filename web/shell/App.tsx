import { TtsSessionProvider } from "../read-aloud/TtsSessionProvider";
import { AppContent } from "./AppContent";

export function App() {
  return (
    <TtsSessionProvider>
      <AppContent />
    </TtsSessionProvider>
  );
}
