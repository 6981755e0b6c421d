// A voice-model archive (.tar.bz2; plain tar is read too) unpacked into the
// models root: whatever it holds, only the model's own folder appears there
// and nothing lands beside the root or through a link.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sandbox.h"
#include "unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto made = fuzz::unpacking("model.tar.bz2", "kokoro-models", data, size);
  const std::atomic<bool> cancel{false};
  (void)tts::unpack_model_archive(made.archive.get(), made.target, "kitten-mini-en-v0_8", cancel);
  fuzz::expect_nothing_beside(made, "model.tar.bz2");
  for (const auto& entry : fuzz::fs::directory_iterator(made.target)) {
    if (entry.path().filename() != "kitten-mini-en-v0_8" || !entry.is_directory() || entry.is_symlink()) __builtin_trap();
  }
  return 0;
}
