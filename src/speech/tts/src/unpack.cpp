/*
 * Streams a bzip2 tar from an open descriptor and writes the entries it accepts below one folder.
 * libarchive pulls its input through read_source, while the loop in unpack_model_archive walks the
 * headers, lets safe_components judge each path, and hands folders to open_folders and files to
 * write_file. Paths are walked one component at a time from the open root descriptor. The cancel
 * flag is looked at before input reads and between data blocks, and a stop travels back as an
 * ordinary error text.
 */
#include "unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/unique_fd.h"

namespace tts {
namespace {

constexpr std::size_t kReadBuffer = 1 << 20;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// State of the read callback. The descriptor is borrowed and stays open for the caller. The buffer
// lives here because libarchive goes on using the returned block until it asks for the next one.
struct Source {
  int fd;
  const std::atomic<bool>& cancel;
  std::vector<char> buffer = std::vector<char>(kReadBuffer);
};

la_ssize_t read_source(archive* a, void* user, const void** block) {
  auto* source = static_cast<Source*>(user);
  if (source->cancel.load()) {
    archive_set_error(a, ECANCELED, "%s", std::string(kExtractionCancelled).c_str());
    return -1;
  }
  for (;;) {
    const ssize_t got = ::read(source->fd, source->buffer.data(), source->buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      archive_set_error(a, errno, "%s", std::strerror(errno));
      return -1;
    }
    *block = source->buffer.data();
    // Zero tells libarchive that the input has ended. A short read is fine, since the count goes
    // back along with the block.
    return got;
  }
}

// The entry's path as components below the models root, or nothing when it
// must not be written: absolute, "..", or outside the model's folder. "."
// components and empty ones (doubled slashes) are dropped.
std::optional<std::vector<std::string>> safe_components(const char* pathname, std::string_view model_folder) {
  if (!pathname || pathname[0] == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::string_view rest(pathname);
  // With model folder "m", the path "m/./a//b" yields m, a, b, while "m/x/../y" is refused as a
  // whole rather than resolved.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  // The empty test comes first because "" and "./" leave no parts, and front() needs one.
  if (parts.empty() || parts.front() != model_folder) return std::nullopt;
  return parts;
}

// Reads errno, so call it directly after the failing system call, before anything else can change
// it.
std::string failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Opens (creating when missing) the folders `parts[0 .. count)` below `root`,
// never following a symbolic link.
base::Expected<base::UniqueFd> open_folders(int root, const std::vector<std::string>& parts, std::size_t count,
                                            const char* pathname) {
  // A duplicate, so that the walk can replace the descriptor it holds while the caller's root
  // stays open for the next entry.
  base::UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i < count; ++i) {
    // EEXIST also covers a file or link of that name; the openat below turns those away through
    // O_DIRECTORY and O_NOFOLLOW.
    if (::mkdirat(folder.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      return base::unexpected(failure("cannot create the folder for", pathname));
    }
    base::UniqueFd next(::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return base::unexpected(failure("cannot open the folder for", pathname));
    folder = std::move(next);
  }
  return folder;
}

base::Expected<void> write_file(archive* a, int root, const std::vector<std::string>& parts, const char* pathname,
                                const std::atomic<bool>& cancel) {
  auto folder = open_folders(root, parts, parts.size() - 1, pathname);
  if (!folder) return base::unexpected(std::move(folder).error());
  base::UniqueFd file(
      ::openat(folder->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return base::unexpected(failure("cannot create", pathname));
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(a, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // libarchive's codes grow more negative with severity, so warnings pass and only failed or
    // fatal reads end the file.
    if (status < ARCHIVE_WARN) return base::unexpected(std::string(archive_error_string(a) ?: "read error"));
    if (cancel.load()) return base::unexpected(std::string(kExtractionCancelled));
    // Sparse entries give their blocks with offsets: write each where it belongs.
    const char* bytes = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t wrote = ::pwrite(file.get(), bytes, size, offset);
      if (wrote < 0 && errno == EINTR) continue;
      // Zero counts as a failure too, or the loop would spin without progress. When 1000 of 4096
      // bytes at offset 8192 go out, the next round writes 3096 at 9192.
      if (wrote <= 0) return base::unexpected(failure("cannot write", pathname));
      bytes += wrote;
      size -= static_cast<std::size_t>(wrote);
      offset += wrote;
    }
  }
  // Closed by hand because a delayed write error may surface only at close.
  if (file.close() != 0) return base::unexpected(failure("cannot write", pathname));
  return {};
}

}  // namespace

base::Expected<void> unpack_model_archive(int archive_fd, const std::filesystem::path& models_root,
                                          std::string_view model_folder, const std::atomic<bool>& cancel) {
  base::UniqueFd root(::open(models_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return base::unexpected(failure("cannot open", models_root.string()));
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) return base::unexpected(std::string("cannot start the archive reader"));
  archive_read_support_filter_bzip2(reader.get());
  archive_read_support_format_tar(reader.get());
  Source source{archive_fd, cancel};
  if (archive_read_open(reader.get(), &source, nullptr, read_source, nullptr) != ARCHIVE_OK) {
    return base::unexpected(std::string(archive_error_string(reader.get()) ?: "cannot open the archive"));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) {
      return base::unexpected(std::string(archive_error_string(reader.get()) ?: "cannot read the archive"));
    }
    const char* pathname = archive_entry_pathname(entry);
    const auto parts = safe_components(pathname, model_folder);
    const auto type = archive_entry_filetype(entry);
    // A hard link in a tar can report the regular file type, so the type alone does not tell it
    // apart.
    const bool hard_link = archive_entry_hardlink(entry) != nullptr;
    base::Expected<void> written;
    if (parts && !hard_link && type == AE_IFDIR) {
      auto folder = open_folders(root.get(), *parts, parts->size(), pathname);
      if (!folder) written = base::unexpected(std::move(folder).error());
    } else if (parts && !hard_link && type == AE_IFREG && parts->size() > 1) {
      // A regular file named just like the model folder has a single part and is skipped: it would
      // stand where the folder belongs.
      written = write_file(reader.get(), root.get(), *parts, pathname, cancel);
    }
    // Everything else (links, devices, entries outside the folder) is skipped;
    // the reader passes over unread data by itself.
    if (!written) return written;
  }
}

}  // namespace tts
