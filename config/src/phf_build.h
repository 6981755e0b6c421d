// Build-time search for a perfect hash over a fixed set of keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/assets.h"

namespace ovrel::config::detail {

struct PerfectHash {
  std::uint64_t index_key = 0;
  std::vector<DisplacementPair> displacements;  // one pair per bucket of about five keys
  std::vector<std::size_t> slot_of_key;         // where each input key goes
};

// Hash and displace: tries index keys drawn from a generator seeded with
// `seed` until every key gets a slot of its own (slots = number of keys).
// Deterministic for a given key list and seed. Nothing for duplicate keys.
std::optional<PerfectHash> build_perfect_hash(std::span<const std::string> keys, std::uint64_t seed);

inline constexpr std::uint64_t default_perfect_hash_seed = 0x4f7672656c2d3031ULL;

}  // namespace ovrel::config::detail
