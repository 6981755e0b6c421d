#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"

namespace books {

// The whole file, or the system's error text followed by " (os error N)".
base::Expected<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

}  // namespace books
