/*
 * Reads a regular file into memory under a byte limit, reporting failures as a kind plus an error
 * number. The type and size checks use the opened descriptor, so they describe the very file that
 * is then read. The size only sets the first buffer: the read loop copes with a file that shrinks
 * or grows afterwards.
 */
#include "shell/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"

namespace shell {
namespace {

base::Unexpected<WholeFileError> failure(WholeFileError::Kind kind, int error = 0) { return {{kind, error}}; }

}  // namespace

base::Expected<std::vector<std::uint8_t>, WholeFileError> read_whole_file(const std::filesystem::path& path,
                                                                          WholeFileOptions options) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check can
  // refuse it.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.no_follow ? O_NOFOLLOW : 0);
  base::UniqueFd file(::open(path.c_str(), flags));
  if (!file) return failure(WholeFileError::Kind::System, errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failure(WholeFileError::Kind::System, errno);
  if (S_ISDIR(info.st_mode)) return failure(WholeFileError::Kind::System, EISDIR);
  if (!S_ISREG(info.st_mode)) return failure(WholeFileError::Kind::NotRegularFile);
  if (static_cast<std::uint64_t>(info.st_size) > options.max_bytes) return failure(WholeFileError::Kind::TooLarge);

  // Read straight into a buffer of the file's size; a file that grows
  // meanwhile continues in chunks, up to the limit.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= options.max_bytes) {
        // Full at the limit: one more byte means the file is too large.
        std::uint8_t probe;
        const ssize_t more = ::read(file.get(), &probe, 1);
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) return failure(WholeFileError::Kind::System, errno);
        if (more > 0) return failure(WholeFileError::Kind::TooLarge);
        break;
      }
      // With a limit of 100000, a file reported as 50000 bytes that keeps growing gets a buffer of
      // 100000, not 115536, and then meets the probe above.
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() + 64 * 1024, options.max_bytes)));
    }
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(WholeFileError::Kind::System, errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Drops the unfilled tail left by a file that shrank or a partly used chunk.
  bytes.resize(filled);
  return bytes;
}

}  // namespace shell
