/* A stand-in library with the speech runtime's entry points and another version. */
const char* SherpaOnnxGetVersionStr(void) { return "1.12.9"; }
void* SherpaOnnxCreateOfflineTts(const void* config) { (void)config; return 0; }
void SherpaOnnxDestroyOfflineTts(const void* tts) { (void)tts; }
const void* SherpaOnnxOfflineTtsGenerateWithConfig(const void* tts, const char* text, const void* config,
                                                    void* callback, void* arg) {
  (void)tts; (void)text; (void)config; (void)callback; (void)arg;
  return 0;
}
void SherpaOnnxDestroyOfflineTtsGeneratedAudio(const void* audio) { (void)audio; }
