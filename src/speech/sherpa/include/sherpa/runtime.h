#pragma once
// The sherpa-onnx speech runtime: the four C functions the speech service
// calls, behind a small interface so tests can stand in for the library, and
// the loader of the real shared library.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "sherpa/c_api.h"

namespace sherpa {

// The only library version whose structures c_api.h describes.
inline constexpr std::string_view kRequiredVersion = "2.0.3";
inline constexpr std::string_view kLibraryFileName = "libsherpa-onnx-c-api.so";

class SpeechRuntime {
 public:
  virtual ~SpeechRuntime() = default;
  // A new offline TTS object, or null when the runtime refuses the configuration.
  virtual const SherpaOnnxOfflineTts* create_offline_tts(const SherpaOnnxOfflineTtsConfig& config) = 0;
  virtual void destroy_offline_tts(const SherpaOnnxOfflineTts* tts) = 0;
  virtual const SherpaOnnxGeneratedAudio* generate_with_config(const SherpaOnnxOfflineTts* tts, const char* text,
                                                               const SherpaOnnxGenerationConfig& config,
                                                               SherpaOnnxGeneratedAudioProgressCallbackWithArg callback,
                                                               void* arg) = 0;
  virtual void destroy_generated_audio(const SherpaOnnxGeneratedAudio* audio) = 0;
};

// The shared library, opened once and never unmapped (ONNX Runtime does not
// survive being unloaded).
class SherpaLibrary final : public SpeechRuntime {
 public:
  // Opens `library_file` (ONNX Runtime is found next to it) and checks its
  // version. Fails with "Failed to load the speech runtime {file}: {reason}",
  // or "Unsupported speech runtime version {found}: this build needs sherpa-onnx 2.0.3"
  // when the version differs.
  static base::Expected<std::shared_ptr<SherpaLibrary>> open(const std::filesystem::path& library_file);

  const std::string& version() const { return version_; }

  const SherpaOnnxOfflineTts* create_offline_tts(const SherpaOnnxOfflineTtsConfig& config) override;
  void destroy_offline_tts(const SherpaOnnxOfflineTts* tts) override;
  const SherpaOnnxGeneratedAudio* generate_with_config(const SherpaOnnxOfflineTts* tts, const char* text,
                                                       const SherpaOnnxGenerationConfig& config,
                                                       SherpaOnnxGeneratedAudioProgressCallbackWithArg callback,
                                                       void* arg) override;
  void destroy_generated_audio(const SherpaOnnxGeneratedAudio* audio) override;

 private:
  SherpaLibrary() = default;

  std::string version_;
  SherpaOnnxCreateOfflineTtsFn create_ = nullptr;
  SherpaOnnxDestroyOfflineTtsFn destroy_ = nullptr;
  SherpaOnnxOfflineTtsGenerateWithConfigFn generate_ = nullptr;
  SherpaOnnxDestroyOfflineTtsGeneratedAudioFn destroy_audio_ = nullptr;
};

// Where the library is looked for: next to the executable when a packaged
// build put it there, otherwise in the npm package that the build installed.
std::filesystem::path default_library_file();

}  // namespace sherpa
