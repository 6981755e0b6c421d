/*
 * Reads minisign key and signature files and checks them with libsodium. Both parsers first bring
 * their input to plain text with file_text, cut it into lines and check each decoded length before
 * copying fixed-size fields out. A signature is then used in two stages: verify_trusted_comment
 * needs only the key and the signature, while a Verifier also takes the signed bytes through
 * update and gives its verdict in finish. Both stages compare the key ids first and end in the
 * same check of the global signature.
 */
#include "minisign.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace shell::plugins::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kDigestBytes = crypto_generichash_BYTES_MAX;  // 64: BLAKE2b-512

// Runs the initialization once even when several threads arrive together. sodium_init returns 1
// when the library was already set up, so only a negative result is a failure.
void ensure_sodium() {
  static std::once_flag ready;
  std::call_once(ready, [] {
    if (sodium_init() < 0) std::abort();  // no random source: nothing can be trusted
  });
}

// Strict Base64 (the standard alphabet, padding required), whitespace at the ends ignored.
base::Expected<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  // Room for the largest possible result with a little to spare: the 56 characters of a key line
  // give 45 bytes of space for 42 decoded ones.
  std::vector<std::uint8_t> bytes(text.size() * 3 / 4 + 3);
  std::size_t length = 0;
  // No characters to ignore and no end pointer are passed, so a line break or other stray
  // character inside the text makes decoding fail instead of ending it early.
  if (text.empty() || sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return base::unexpected(std::string("not Base64"));
  }
  bytes.resize(length);
  return bytes;
}

// A final line break adds no empty line: "a\nb\n" gives "a" and "b". Blank lines in between are
// kept, so line positions stay true. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text itself when it reads as a minisign file, else the text its Base64 holds.
std::string file_text(std::string_view text) {
  if (text.starts_with(kUntrustedPrefix)) return std::string(text);
  // A bare key line is valid Base64 too, but its decoded bytes do not begin with the comment
  // prefix, so the text is returned as it came and the parser decodes it itself.
  auto decoded = from_base64(text);
  std::string inner = decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
  return inner.starts_with(kUntrustedPrefix) ? inner : std::string(text);
}

base::Expected<void> check_key_id(const PublicKey& key, const Signature& signature) {
  if (signature.key_id == key.key_id) return {};
  return base::unexpected("the update was signed with another key (" + key_id_text(signature.key_id) + ", expected " +
                          key_id_text(key.key_id) + ")");
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  // Minisign prints the id as a little-endian 64-bit number in hexadecimal,
  // without leading zeros.
  std::string text;
  // Two hexadecimal digits and the terminating zero.
  char digits[3];
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    text += digits;
  }
  const auto first = text.find_first_not_of('0');
  // An id of zeros only would leave nothing after stripping, so it prints as "0". The bytes 01 02
  // 03 04 05 06 07 00 print as "7060504030201".
  return first == std::string::npos ? "0" : text.substr(first);
}

base::Expected<PublicKey> parse_public_key(std::string_view text) {
  // Kept in a local because `lines` and `key_line` are views into it.
  const std::string file = file_text(text);
  const auto lines = lines_of(file);
  std::string_view key_line = file;
  if (!lines.empty() && lines[0].starts_with(kUntrustedPrefix)) {
    if (lines.size() < 2) return base::unexpected(std::string("the update public key has no key line"));
    key_line = lines[1];
  }
  auto bytes = from_base64(key_line);
  // Two algorithm bytes, eight of key id and 32 of key make 42. The test on `bytes` comes first,
  // and the exact length makes the fixed offsets below valid.
  if (!bytes || bytes->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) {
    return base::unexpected(std::string("the update public key is not a minisign public key"));
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return base::unexpected(std::string("the update public key is not an Ed25519 key"));
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

base::Expected<Signature> parse_signature(std::string_view text) {
  const std::string file = file_text(text);
  const auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return base::unexpected(std::string("the update signature is incomplete"));
  }
  auto signature_bytes = from_base64(lines[1]);
  // Two algorithm bytes, eight of key id and 64 of signature make 74.
  if (!signature_bytes || signature_bytes->size() != 2 + 8 + crypto_sign_BYTES) {
    return base::unexpected(std::string("the update signature is malformed"));
  }
  const std::string_view algorithm(reinterpret_cast<const char*>(signature_bytes->data()), 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return base::unexpected("the update signature uses an unknown algorithm (" + std::string(algorithm) + ")");
  }
  auto global_bytes = from_base64(lines[3]);
  if (!global_bytes || global_bytes->size() != crypto_sign_BYTES) {
    return base::unexpected(std::string("the update signature's trusted comment signature is malformed"));
  }
  Signature signature;
  signature.prehashed = algorithm == "ED";
  std::copy_n(signature_bytes->begin() + 2, signature.key_id.size(), signature.key_id.begin());
  std::copy_n(signature_bytes->begin() + 10, signature.signature.size(), signature.signature.begin());
  // Kept exactly as it stands after the prefix, since the global signature covers these bytes and
  // one changed blank would make it fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global_bytes->begin(), global_bytes->end(), signature.global_signature.begin());
  return signature;
}

namespace {

// The global signature over the file's signature and the trusted comment; the key id is checked by the caller.
base::Expected<void> verify_global_signature(const PublicKey& key, const Signature& signature) {
  // The signed message is the 64 raw signature bytes followed directly by the comment text, with
  // no separator. This ties the comment to this one file signature, so it cannot be moved to
  // another.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return base::unexpected(std::string("the update signature's trusted comment does not verify"));
  }
  return {};
}

}  // namespace

base::Expected<void> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  ensure_sodium();
  if (auto checked = check_key_id(key, signature); !checked) return checked;
  return verify_global_signature(key, signature);
}

// Copies the key and the signature, so the caller's objects need not outlive the verifier. The
// digest is started only for the prehashed form.
Verifier::Verifier(const PublicKey& key, const Signature& signature) : key_(key), signature_(signature) {
  ensure_sodium();
  if (signature_.prehashed) crypto_generichash_init(&digest_, nullptr, 0, kDigestBytes);
}

// The prehashed form needs constant memory however large the file is; the other form keeps the
// whole file, because the signature covers the bytes themselves.
void Verifier::update(std::span<const std::uint8_t> bytes) {
  if (signature_.prehashed) {
    crypto_generichash_update(&digest_, bytes.data(), bytes.size());
  } else {
    whole_.insert(whole_.end(), bytes.begin(), bytes.end());
  }
}

// Call it once, after the last update: finalizing ends the digest state. The key ids are compared
// first, so a wrong key is reported as such and not as a damaged package.
base::Expected<void> Verifier::finish() {
  if (auto checked = check_key_id(key_, signature_); !checked) return checked;
  // Declared outside the branch because `message` may refer to it until the check below.
  std::array<std::uint8_t, kDigestBytes> digest{};
  std::span<const std::uint8_t> message = whole_;
  if (signature_.prehashed) {
    crypto_generichash_final(&digest_, digest.data(), digest.size());
    message = digest;
  }
  if (crypto_sign_verify_detached(signature_.signature.data(), message.data(), message.size(), key_.key.data()) != 0) {
    return base::unexpected(std::string("the update's signature does not match its package"));
  }
  return verify_global_signature(key_, signature_);
}

}  // namespace shell::plugins::minisign
