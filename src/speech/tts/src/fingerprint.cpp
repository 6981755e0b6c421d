/*
 * Computes a fingerprint of a model folder from its file names, sizes and modification times,
 * without reading any contents. walk_model_files collects the regular files, compute_asset_hash
 * sorts them by relative path and feeds them to SHA-256, and model_asset_hash remembers the result
 * per model. Rewriting a file usually changes its time and so the fingerprint, even if the bytes
 * are the same.
 */
#include "fingerprint.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "base/text.h"

namespace tts {
namespace {

namespace fs = std::filesystem;

// `path` with the components of `base` removed, or nothing when it is not below `base`.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& base) {
  // With base "/m/kitten/" the path "/m/kitten/a/b.bin" gives "a/b.bin", while "/m/kitten2/x"
  // gives nothing because whole components are compared.
  auto it = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;  // a trailing separator
    if (it == path.end() || *it != part) return std::nullopt;
    ++it;
  }
  fs::path rest;
  for (; it != path.end(); ++it) rest /= *it;
  return rest;
}

// Component by component, each as a byte string: "a/b" before "a.b".
bool components_less(const fs::path& a, const fs::path& b) {
  // Compared as whole strings "a.b" would come first, since '.' (46) sorts below '/' (47).
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

// Serves for a single digest: hex_digest finishes the context, and no update may follow it.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  void update_u64(std::uint64_t value) {
    std::array<unsigned char, 8> bytes;
    // The lowest byte goes first whatever the machine's byte order: 258 becomes 2, 1 and six
    // zeros.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    update(bytes.data(), bytes.size());
  }
  void update_u128(unsigned __int128 value) {
    std::array<unsigned char, 16> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    update(bytes.data(), bytes.size());
  }
  std::string hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
      // High half first: the byte 175 is 10 and 15, written "af". The 32 bytes give 64 characters.
      text.push_back(kHex[digest[i] >> 4]);
      text.push_back(kHex[digest[i] & 15]);
    }
    return text;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

// Nanoseconds since 1970 of the last modification; earlier times count as 0.
unsigned __int128 modified_nanoseconds(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return 0;
  // Widened before multiplying, because a large 64-bit count of seconds times a billion would
  // overflow. A time of 1 s and 500,000,000 ns gives 1,500,000,000.
  return static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u +
         static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
}

}  // namespace

// Appends to files as it recurses, so after an error the list may be partly filled. base stays the
// top folder throughout, while folder descends.
base::Expected<void> walk_model_files(const fs::path& base, const fs::path& folder, std::vector<fs::path>& files) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return base::unexpected(error.message());
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return base::unexpected(error.message());
    // The type the listing reported; a symbolic link is never followed.
    const fs::file_type type = entries->symlink_status(error).type();
    if (error) return base::unexpected(error.message());
    if (type == fs::file_type::directory) {
      if (auto walked = walk_model_files(base, entries->path(), files); !walked) return walked;
    } else if (type == fs::file_type::regular) {
      if (!strip_prefix(entries->path(), base)) return base::unexpected(std::string("prefix not found"));
      files.push_back(entries->path());
    }
  }
  // A failed increment turns the iterator into the end one, so the loop stops and the error shows
  // up only here.
  if (error) return base::unexpected(error.message());
  return {};
}

base::Expected<std::string> compute_asset_hash(const fs::path& folder) {
  std::vector<fs::path> files;
  if (auto walked = walk_model_files(folder, folder, files); !walked) return base::unexpected(walked.error());

  std::vector<std::pair<fs::path, fs::path>> relative;  // (relative, full)
  relative.reserve(files.size());
  // The dereference holds because the walk has already rejected any file outside the folder.
  for (auto& file : files) relative.emplace_back(*strip_prefix(file, folder), std::move(file));
  // A directory listing has no fixed order; without the sort the same files could give different
  // fingerprints.
  std::sort(relative.begin(), relative.end(),
            [](const auto& a, const auto& b) { return components_less(a.first, b.first); });

  Sha256 sha;
  for (const auto& [name, full] : relative) {
    std::string text = base::path_text(name.generic_string());
    std::replace(text.begin(), text.end(), '\\', '/');
    // The length goes before the name so that the boundary between a name and the numbers after it
    // is unambiguous.
    sha.update_u64(text.size());
    sha.update(text.data(), text.size());
    struct stat info {};
    if (::stat(full.c_str(), &info) != 0) return base::unexpected(std::generic_category().message(errno));
    sha.update_u64(static_cast<std::uint64_t>(info.st_size));
    sha.update_u128(modified_nanoseconds(info));
  }
  return sha.hex_digest();
}

// The memo stays locked while hashing, so a second caller waits and then finds the result. A
// failure is not stored, and the next call tries again.
base::Expected<std::string> model_asset_hash(TtsState& state, TtsModel model, const fs::path& folder) {
  auto memo = state.asset_hashes.lock();
  if (!memo) return base::unexpected(std::move(memo).error());
  if (auto known = (*memo)->find(model); known != (*memo)->end()) return known->second;
  auto hash = compute_asset_hash(folder);
  if (hash) (**memo)[model] = *hash;
  return hash;
}

}  // namespace tts
