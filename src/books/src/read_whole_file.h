#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"
#include "shell/whole_file.h"

namespace books {

// The whole regular file, or the system's error text followed by
// " (os error N)" ("File too large (os error 27)" past `max_bytes`), or
// "Not a regular file" for a pipe, socket or device, which is never waited on.
base::Expected<std::vector<std::uint8_t>> read_whole_file(const std::string& path,
                                                          std::uint64_t max_bytes = shell::kMaxWholeFileBytes);

}  // namespace books
