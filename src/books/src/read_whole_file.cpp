#include "read_whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "base/unique_fd.h"

namespace books {
namespace {

std::string os_error_text(int error) {
  return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

base::Expected<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  // The system call would stop at an embedded NUL and open another file.
  if (path.find('\0') != std::string::npos) {
    return base::unexpected(std::string("file name contained an unexpected NUL byte"));
  }
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return base::unexpected(os_error_text(errno));

  // Read straight into a buffer of the file's size; a file that turns out
  // longer (it grew, or reports no size) continues through a small chunk.
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
  }
  std::array<std::uint8_t, 64 * 1024> chunk;
  std::size_t filled = 0;
  while (true) {
    const bool into_buffer = filled < bytes.size();
    std::uint8_t* target = into_buffer ? bytes.data() + filled : chunk.data();
    const std::size_t room = into_buffer ? bytes.size() - filled : chunk.size();
    const ssize_t got = ::read(file.get(), target, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    if (!into_buffer) bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace books
