#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/expected.h"

namespace file {

// The whole file, or the system's error text followed by " (os error N)".
shell::Expected<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

}  // namespace file
