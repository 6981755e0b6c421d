#pragma once
// Minisign signatures: the public-key and signature files, and their check
// with Ed25519 over the file itself ("Ed") or over its BLAKE2b-512 digest
// ("ED"), the trusted comment included (its global signature).
//
//   auto key = minisign::parse_public_key(setting);        // the .pub file, or its Base64
//   auto signature = minisign::parse_signature(sig_text);  // the .sig file, or its Base64
//   minisign::Verifier verifier(*key, *signature);
//   verifier.update(chunk) ...;                            // the signed file, in order
//   if (auto verified = verifier.finish(); !verified) ...  // the reason, never a partial pass
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace shell::plugins::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512 digest
  KeyId key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// "untrusted comment: ...\n<Base64 of "Ed", key id, key>": the file's text,
// the Base64 of that text (as the settings hold it), or the key line alone.
base::Expected<PublicKey> parse_public_key(std::string_view text);

// The four lines of a .sig file (untrusted comment, signature, trusted
// comment, global signature), as text or as the Base64 of that text.
base::Expected<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it: upper-case hexadecimal, without leading zeros.
std::string key_id_text(const KeyId& id);

// Passes when the signature is by `key` (its key id) and its trusted comment
// verifies. That needs no file, so what the comment says can be trusted
// before the file is fetched.
base::Expected<void> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Checks one signed file fed in pieces. finish() passes only when the key id
// matches, the file's signature verifies and the trusted comment's does too.
class Verifier {
 public:
  Verifier(const PublicKey& key, const Signature& signature);
  void update(std::span<const std::uint8_t> bytes);
  base::Expected<void> finish();

 private:
  PublicKey key_;
  Signature signature_;
  crypto_generichash_state digest_{};
  std::vector<std::uint8_t> whole_;  // the file itself, for the legacy form
};

}  // namespace shell::plugins::minisign
