// A voice-model archive (.tar.bz2; plain tar is read too) unpacked into the
// models root: whatever it holds, only the model's own folder appears there
// and nothing lands beside the root or through a link.
#include <fcntl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/unique_fd.h"
#include "sandbox.h"
#include "unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::empty_sandbox();
  const auto archive = fuzz::write_input("model.tar.bz2", data, size);
  const auto root = fuzz::sandbox_root() / "kokoro-models";
  const auto outside = fuzz::sandbox_root() / "outside";
  fuzz::fs::create_directory(root);
  fuzz::fs::create_directory(outside);
  base::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) __builtin_trap();
  const std::atomic<bool> cancel{false};
  (void)tts::unpack_model_archive(fd.get(), root, "kitten-mini-en-v0_8", cancel);
  fuzz::expect_only({"model.tar.bz2", "kokoro-models", "outside"}, outside);
  for (const auto& entry : fuzz::fs::directory_iterator(root)) {
    if (entry.path().filename() != "kitten-mini-en-v0_8" || !entry.is_directory() || entry.is_symlink()) __builtin_trap();
  }
  return 0;
}
