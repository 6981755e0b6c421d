// The update package (a .tar.gz; plain tar is read too) unpacked into its
// staging folder: whatever the archive holds, nothing lands beside the
// target folder and nothing is written through a link.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>

#include "base/unique_fd.h"
#include "install.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::empty_sandbox();
  const auto package = fuzz::write_input("package.tar.gz", data, size);
  const auto files = fuzz::sandbox_root() / "files";
  const auto outside = fuzz::sandbox_root() / "outside";
  fuzz::fs::create_directory(files);
  fuzz::fs::create_directory(outside);
  base::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) __builtin_trap();
  (void)shell::plugins::unpack_package(fd.get(), files);
  fuzz::expect_only({"package.tar.gz", "files", "outside"}, outside);
  return 0;
}
