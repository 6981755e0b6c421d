/*
 * Reads and writes whole files through raw descriptors, turning errno into messages that name the
 * path. `write_file` changes the file in place, while `replace_file` goes through a `TempFile`:
 * create it beside the target, write, then commit. Until the rename in `commit` succeeds, the
 * target keeps its old content and the destructor removes the temporary file.
 */
#include "shell/plugins/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/unique_fd.h"
#include "shell/whole_file.h"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;

std::string failure(std::string_view what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal arrived before any byte was written, so the same span is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the span: if 4096 of 10000 bytes go out, the next round starts
    // at byte 4096 with 5904 left.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

std::string random_suffix() {
  // One generator per thread, seeded on first use, needs no lock.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix(10, '0');
  for (char& c : suffix) c = kDigits[generator() % 36];
  return suffix;
}

}  // namespace

base::Expected<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  auto bytes = read_whole_file(path, {.no_follow = true});
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case WholeFileError::Kind::NotRegularFile:
      return base::unexpected("cannot read " + path.string() + ": not a regular file");
    // This case has no errno of its own, so EFBIG supplies the system's wording.
    case WholeFileError::Kind::TooLarge: return base::unexpected(failure("cannot read", path, EFBIG));
    case WholeFileError::Kind::System: break;
  }
  return base::unexpected(failure("cannot read", path, bytes.error().error));
}

base::Expected<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // O_TRUNC empties an existing file before the first byte is written, so a later failure leaves
  // it short or empty.
  base::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (file.get() < 0) return base::unexpected(failure("cannot write", path, errno));
  if (!write_all(file.get(), bytes)) return base::unexpected(failure("cannot write", path, errno));
  // Some file systems report a failed write only on close, so its result counts too.
  if (file.close() != 0) return base::unexpected(failure("cannot write", path, errno));
  return {};
}

TempFile::TempFile(int fd, fs::path path, fs::path target)
    : fd_(fd), path_(std::move(path)), target_(std::move(target)) {}

// The source is left with no descriptor and marked committed, so its destructor neither closes nor
// deletes what the new object now owns.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      committed_(std::exchange(other.committed_, true)) {}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

base::Expected<TempFile> TempFile::beside(const fs::path& target) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = target;
    // For `settings.json` this gives something like `settings.json.k3v09x2m1q.tmp`. Staying in the
    // target's folder keeps both on one file system, which rename requires.
    candidate += "." + random_suffix() + ".tmp";
    // O_EXCL makes the open fail if the name is taken, so an existing file is never reused; only
    // that case draws a new suffix.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return TempFile(fd, std::move(candidate), target);
    if (errno != EEXIST) return base::unexpected(failure("cannot write", target, errno));
  }
  return base::unexpected(failure("cannot write", target, EEXIST));
}

base::Expected<void> TempFile::write(std::span<const std::uint8_t> bytes) {
  if (!write_all(fd_, bytes)) return base::unexpected(failure("cannot write", target_, errno));
  return {};
}

base::Expected<void> TempFile::commit() {
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content. The descriptor is set to -1 as it is closed, so the destructor won't close
  // it again.
  if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
    return base::unexpected(failure("cannot write", target_, errno));
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) return base::unexpected(failure("cannot write", target_, errno));
  committed_ = true;
  // The rename itself lasts once the folder is synced too.
  const int folder = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place here, so a folder that can't be opened or synced doesn't
  // fail the commit.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

base::Expected<void> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  auto file = TempFile::beside(target);
  if (!file) return base::unexpected(std::move(file).error());
  // Returning early drops `file`, which deletes the temporary file.
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace shell::plugins
