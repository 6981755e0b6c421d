// A launch's arguments (split at NUL bytes; the first is the program path)
// as the deep-link plugin reads them, and the desktop entry's Exec line for
// a program path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/plugins/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find('\0', at);
    args.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  static const std::vector<std::string> schemes{"ovrel"};
  if (const auto link = shell::deep_link_in(args, schemes)) {
    // Only a launch of exactly one argument naming our scheme carries a link.
    if (args.size() != 2 || *link != args[1] || link->size() < 6) __builtin_trap();
  }
  if (const auto exec = shell::desktop_exec_line(args[0])) {
    if (exec->find('\n') != std::string::npos || exec->find('\0') != std::string::npos) __builtin_trap();
  }
  return 0;
}
