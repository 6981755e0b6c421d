#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/expected.h"
#include "shell/whole_file.h"

namespace file {

// The whole regular file, or the system's error text followed by
// " (os error N)" ("File too large (os error 27)" past `max_bytes`), or
// "Not a regular file" for a pipe, socket or device, which is never waited on.
shell::Expected<std::vector<std::uint8_t>> read_whole_file(const std::string& path,
                                                           std::uint64_t max_bytes = shell::kMaxWholeFileBytes);

}  // namespace file
