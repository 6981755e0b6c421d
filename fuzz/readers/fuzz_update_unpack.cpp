// The update package (a .tar.gz; plain tar is read too) unpacked into its
// staging folder: whatever the archive holds, nothing lands beside the
// target folder and nothing is written through a link.
#include <cstddef>
#include <cstdint>

#include "install.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto made = fuzz::unpacking("package.tar.gz", "files", data, size);
  (void)shell::plugins::unpack_package(made.archive.get(), made.target);
  fuzz::expect_nothing_beside(made, "package.tar.gz");
  return 0;
}
