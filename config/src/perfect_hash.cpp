/*
 * Hashes a key to 128 bits with a keyed SipHash and reduces the result to one slot of a
 * displacement table. In perfect_hash_slot, the key goes through hash_parts, one part of the hash
 * chooses a displacement pair, and the other two parts are mixed with that pair. The arithmetic
 * here is part of the table format: a change to it moves keys to other slots, so existing tables
 * must be generated again.
 */
#include "perfect_hash.h"

#include <bit>

namespace ovrel::config::detail {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(int count) {
    for (int i = 0; i < count; ++i) round();
  }

  void compress(std::uint64_t m, int count) {
    v3 ^= m;
    rounds(count);
    v0 ^= m;
  }

  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Starts at the highest byte, so the value is the same on any host and p needs no alignment. Eight
// bytes must be readable at p.
std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
  return word;
}

}  // namespace

Hash128 siphash128(std::span<const std::uint8_t> data, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
                   int finalization_rounds) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(data.data() + i), compression_rounds);

  // The last block carries the 0 to 7 leftover bytes, with the length modulo 256 in its top byte.
  // It is compressed even when the length is a multiple of 8, so empty input still feeds one
  // block.
  std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) last |= std::uint64_t{data[i]} << (8 * (i - whole));
  s.compress(last, compression_rounds);

  s.v2 ^= 0xee;
  s.rounds(finalization_rounds);
  Hash128 out;
  out.h1 = s.fold();
  s.v1 ^= 0xdd;
  s.rounds(finalization_rounds);
  out.h2 = s.fold();
  return out;
}

HashParts hash_parts(std::string_view key, std::uint64_t index_key) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  const Hash128 h = siphash128(bytes, 0, index_key, 1, 3);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1), static_cast<std::uint32_t>(h.h2)};
}

std::optional<std::size_t> perfect_hash_slot(std::string_view key, std::uint64_t index_key,
                                             std::span<const DisplacementPair> displacements, std::size_t slot_count) {
  // Both sizes are divisors below, so zero has to leave here.
  if (displacements.empty() || slot_count == 0) return std::nullopt;
  const HashParts parts = hash_parts(key, index_key);
  const DisplacementPair& pair = displacements[parts.g % displacements.size()];
  return displace(parts.f1, parts.f2, pair.d1, pair.d2) % slot_count;
}

}  // namespace ovrel::config::detail
