#pragma once
// Reading a whole file that outside input names. The open never waits (a FIFO
// would hold the reader until a writer came), only a regular file is read,
// and one larger than the caller's limit is refused before any memory is
// taken, so a device, a pipe or a huge sparse file fails at once.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/expected.h"

namespace shell {

// The largest whole file a command reads into memory.
inline constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{1} << 30;

struct WholeFileError {
  enum class Kind { System, NotRegularFile, TooLarge };
  Kind kind = Kind::System;
  int error = 0;  // errno for System: EISDIR for a folder, ELOOP for a final link with no_follow
};

struct WholeFileOptions {
  bool no_follow = false;  // a final symbolic link fails instead of being followed
  std::uint64_t max_bytes = kMaxWholeFileBytes;
};

base::Expected<std::vector<std::uint8_t>, WholeFileError> read_whole_file(const std::filesystem::path& path,
                                                                          WholeFileOptions options = {});

}  // namespace shell
