/*
 * Reads a file through the shell's bounded reader and turns each kind of failure into the error
 * text that callers in this module pass on.
 */
#include "read_whole_file.h"

#include <cerrno>
#include <system_error>

#include "shell/whole_file.h"

namespace books {
namespace {

// For example, ENOENT gives "No such file or directory (os error 2)".
std::string os_error_text(int error) {
  return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

base::Expected<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::uint64_t max_bytes) {
  // The system call would stop at an embedded NUL and open another file.
  if (path.find('\0') != std::string::npos) {
    return base::unexpected(std::string("file name contained an unexpected NUL byte"));
  }
  // The shell:: qualifier is needed: an unqualified call would find this function itself.
  auto bytes = shell::read_whole_file(path, {.max_bytes = max_bytes});
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case shell::WholeFileError::Kind::NotRegularFile: return base::unexpected(std::string("Not a regular file"));
    case shell::WholeFileError::Kind::TooLarge: return base::unexpected(os_error_text(EFBIG));
    // Only this kind carries a system error number, which is used after the switch.
    case shell::WholeFileError::Kind::System: break;
  }
  return base::unexpected(os_error_text(bytes.error().error));
}

}  // namespace books
