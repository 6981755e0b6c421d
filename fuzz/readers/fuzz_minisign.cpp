// Minisign public keys and signatures as the settings and the release server
// give them, and the check of a file against them. Input: the key text, the
// signature text and the signed file, cut apart by FuzzedDataProvider.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "minisign.h"

namespace minisign = shell::plugins::minisign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string key_text = input.ConsumeRandomLengthString();
  const std::string signature_text = input.ConsumeRandomLengthString();
  const std::vector<std::uint8_t> file = input.ConsumeRemainingBytes<std::uint8_t>();
  const auto key = minisign::parse_public_key(key_text);
  const auto signature = minisign::parse_signature(signature_text);
  // Minisign's own form: hexadecimal digits without leading zeros, at most 16.
  if (key && (minisign::key_id_text(key->key_id).empty() || minisign::key_id_text(key->key_id).size() > 16)) {
    __builtin_trap();
  }
  if (!key || !signature) return 0;
  // Fed whole and fed in two pieces, the answer is the same.
  minisign::Verifier whole(*key, *signature);
  whole.update(file);
  minisign::Verifier pieces(*key, *signature);
  const std::size_t half = file.size() / 2;
  pieces.update(std::span(file).first(half));
  pieces.update(std::span(file).subspan(half));
  if (static_cast<bool>(whole.finish()) != static_cast<bool>(pieces.finish())) __builtin_trap();
  return 0;
}
