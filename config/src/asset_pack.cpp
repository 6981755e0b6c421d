/*
 * Turns a folder into a compressed asset table with its index. read_folder yields files sorted by
 * path; pack_assets maps those paths to perfect-hash slots, compresses each file and appends the
 * stream to one blob. Entries are stored by slot while the blob follows input order, so offset and
 * size tie the two together. HTML pages get a second index of their own.
 */
#include "asset_pack.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "phf_build.h"

namespace ovrel::config::detail {
namespace {

constexpr int window_bits = 22;
constexpr int probe_quality = 1;

// Files that are compressed already (images, fonts, archives) gain next to
// nothing from a slow, thorough pass: a fast one decides.
std::vector<std::uint8_t> compress_entry(std::span<const std::uint8_t> data, int quality) {
  auto quick = brotli_compress(data, std::min(quality, probe_quality));
  // The first pass is kept unless it saves more than 1/32: for 3200 bytes the limit is 3100, so a
  // result of 3100 stays and 3099 earns the thorough pass. Empty input has limit 0 and stops here.
  if (quality <= probe_quality || quick.size() >= data.size() - data.size() / 32) return quick;
  return brotli_compress(data, quality);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the stream buffer directly and leave the state flags alone, so this catches
  // a failed open; an empty file passes as zero bytes.
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

std::vector<std::string> paths_of(const std::vector<std::string>& keys, const std::vector<std::size_t>& slots) {
  std::vector<std::string> by_slot(keys.size());
  // Inverts the mapping, so slots must be a permutation of 0 to n-1: keys {a, b} with slots {1, 0}
  // give {b, a}.
  for (std::size_t i = 0; i < keys.size(); ++i) by_slot[slots[i]] = keys[i];
  return by_slot;
}

}  // namespace

std::vector<SourceFile> read_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(folder)) throw std::runtime_error("not a folder: " + folder.string());
  std::vector<SourceFile> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    files.push_back({"/" + item.path().lexically_relative(folder).generic_string(), read_file(item.path())});
  }
  // Directory iteration has no fixed order; sorting makes the packed result repeatable.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> data, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the stream's length.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, data.size(), data.data(), &size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash_source(std::span<const std::uint8_t> script) {
  std::vector<std::uint8_t> text;
  text.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    // Drops a CR that stands right before an LF; a lone CR or one at the very end stays in the
    // hashed text.
    if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
    text.push_back(script[i]);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_sha256(), nullptr)) {
    throw std::runtime_error("SHA-256 failed");
  }
  // Room for the longest digest plus the NUL that EVP_EncodeBlock writes: 64 bytes need 4 * 22 + 1
  // = 89. The 32 bytes of SHA-256 give 44 characters.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length)) + "'";
}

bool is_script_path(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

PackedAssets pack_assets(const std::vector<SourceFile>& files, int quality) {
  PackedAssets packed;
  std::vector<std::string> keys;
  std::vector<std::string> pages;
  for (const auto& file : files) {
    keys.push_back(file.path);
    if (file.path.ends_with(".html")) pages.push_back(file.path);
    if (is_script_path(file.path)) packed.script_hashes.push_back(script_hash_source(file.bytes));
  }
  std::sort(packed.script_hashes.begin(), packed.script_hashes.end());

  auto index = build_perfect_hash(keys, default_perfect_hash_seed);
  auto page_index = build_perfect_hash(pages, default_perfect_hash_seed);
  if (!index || !page_index) throw std::runtime_error("no perfect hash for these paths");
  packed.index_key = index->index_key;
  packed.displacements = index->displacements;
  packed.pages = {page_index->index_key, page_index->displacements, paths_of(pages, page_index->slot_of_key)};

  packed.entries.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto compressed = compress_entry(files[i].bytes, quality);
    // The offset must be read before the stream is appended: streams of 100 and 40 bytes start at
    // 0 and 100. keys was filled in file order, so slot_of_key[i] belongs to files[i].
    packed.entries[index->slot_of_key[i]] = {files[i].path, packed.blob.size(), compressed.size()};
    packed.blob.insert(packed.blob.end(), compressed.begin(), compressed.end());
    packed.decoded_bytes += files[i].bytes.size();
  }
  return packed;
}

}  // namespace ovrel::config::detail
