/*
 * Binds the speech runtime's C functions at run time instead of at link time. open maps the shared
 * library, looks up five symbols and compares the version, and gives out an object only when all
 * of that succeeds, so the four forwarding methods call their pointers without a null test.
 * default_library_file only chooses a path; if the fallback file is missing, that shows up later
 * as a load failure from open.
 */
#include "sherpa/runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

namespace sherpa {
namespace {

std::string dl_error_text() {
  // dlerror hands back the latest error and clears it, so it is read once, straight after the call
  // that failed.
  const char* text = dlerror();
  return text ? text : "unknown error";
}

template <class Fn>
bool find_symbol(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

base::Expected<std::shared_ptr<SherpaLibrary>> SherpaLibrary::open(const std::filesystem::path& library_file) {
  const auto failure = [&](const std::string& reason) {
    return base::unexpected("Failed to load the speech runtime " + library_file.string() + ": " + reason);
  };
  // RTLD_NODELETE: the handle is never closed, so the mapping stays whatever
  // becomes of this object.
  void* handle = dlopen(library_file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return failure(dl_error_text());

  SherpaOnnxGetVersionStrFn version = nullptr;
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<SherpaLibrary> library(new SherpaLibrary());
  // The chain stops at the first symbol that is not found, so the error text read below belongs to
  // that symbol.
  if (!find_symbol(handle, "SherpaOnnxGetVersionStr", version) ||
      !find_symbol(handle, "SherpaOnnxCreateOfflineTts", library->create_) ||
      !find_symbol(handle, "SherpaOnnxDestroyOfflineTts", library->destroy_) ||
      !find_symbol(handle, "SherpaOnnxOfflineTtsGenerateWithConfig", library->generate_) ||
      !find_symbol(handle, "SherpaOnnxDestroyOfflineTtsGeneratedAudio", library->destroy_audio_)) {
    return failure(dl_error_text());
  }
  const char* found = version();
  // Building a std::string from a null pointer is undefined, hence the test.
  library->version_ = found ? found : "";
  if (library->version_ != kRequiredVersion) {
    return base::unexpected("Unsupported speech runtime version " + library->version_ +
                            ": this build needs sherpa-onnx " + std::string(kRequiredVersion));
  }
  return library;
}

const SherpaOnnxOfflineTts* SherpaLibrary::create_offline_tts(const SherpaOnnxOfflineTtsConfig& config) {
  return create_(&config);
}

void SherpaLibrary::destroy_offline_tts(const SherpaOnnxOfflineTts* tts) { destroy_(tts); }

const SherpaOnnxGeneratedAudio* SherpaLibrary::generate_with_config(
    const SherpaOnnxOfflineTts* tts, const char* text, const SherpaOnnxGenerationConfig& config,
    SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void* arg) {
  return generate_(tts, text, &config, callback, arg);
}

void SherpaLibrary::destroy_generated_audio(const SherpaOnnxGeneratedAudio* audio) { destroy_audio_(audio); }

std::filesystem::path default_library_file() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto beside = executable.parent_path() / kLibraryFileName;
    // This overload returns false instead of throwing, so a failed lookup also falls through to
    // the build's directory.
    if (std::filesystem::exists(beside, error)) return beside;
  }
  return std::filesystem::path(OVREL_SHERPA_LIBRARY_DIR) / kLibraryFileName;
}

}  // namespace sherpa
