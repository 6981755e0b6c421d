// SipHash and the hash-and-displace index of the asset table. The build-time
// generator and the run-time lookup compile this same file, so a table can
// never be written with one hash and read with another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "config/assets.h"

namespace ovrel::config::detail {

struct Hash128 {
  std::uint64_t h1 = 0;  // first output word
  std::uint64_t h2 = 0;  // second output word
};

// SipHash-c-d with 128-bit output, key words k0 and k1 (the 16-byte key read
// as two little-endian words).
Hash128 siphash128(std::span<const std::uint8_t> data, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
                   int finalization_rounds);

struct HashParts {
  std::uint32_t g = 0;  // picks the displacement pair
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

// SipHash-1-3-128 of the key's bytes with k0 = 0 and k1 = index_key.
HashParts hash_parts(std::string_view key, std::uint64_t index_key);

constexpr std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1, std::uint32_t d2) {
  return f2 + d2 + f1 * d1;  // wraps, as intended
}

// The slot a key can occupy in a table of `slot_count` entries, or nothing
// when the index is empty. The caller still compares the key.
std::optional<std::size_t> perfect_hash_slot(std::string_view key, std::uint64_t index_key,
                                             std::span<const DisplacementPair> displacements, std::size_t slot_count);

}  // namespace ovrel::config::detail
