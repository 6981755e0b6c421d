/*
 * Searches for displacement pairs that send n distinct keys to n slots without a collision.
 * build_perfect_hash refuses duplicates, then draws up to 64 index keys from a seeded generator
 * and hands each to try_index_key, which groups the keys into buckets and places one whole bucket
 * at a time. The first index key under which every bucket fits wins.
 */
#include "phf_build.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <string_view>

#include "perfect_hash.h"

namespace ovrel::config::detail {
namespace {

constexpr std::size_t keys_per_bucket = 5;
constexpr int max_index_keys = 64;

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One attempt with a given index key; fails when some bucket finds no pair
// of displacements that puts all its keys on free, distinct slots.
std::optional<PerfectHash> try_index_key(std::span<const std::string> keys, std::uint64_t index_key) {
  const std::size_t n = keys.size();
  // Rounds up: 11 keys give 3 buckets, and a single key still gives one.
  const std::size_t bucket_count = (n + keys_per_bucket - 1) / keys_per_bucket;

  std::vector<HashParts> parts(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    parts[i] = hash_parts(keys[i], index_key);
    buckets[parts[i].g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // A large bucket needs several free slots at once, so it goes first, while few are taken. The
  // stable sort keeps equal sizes in index order, which makes the result reproducible.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash result;
  result.index_key = index_key;
  result.displacements.resize(bucket_count);
  result.slot_of_key.assign(n, 0);
  std::vector<bool> taken(n, false);
  // Slots claimed by the bucket being placed, stamped with the attempt number.
  std::vector<std::uint64_t> claimed(n, 0);
  // Raised before each trial, so the initial zeros in claimed never match and old claims expire
  // without clearing the array.
  std::uint64_t attempt = 0;
  std::vector<std::size_t> slots;

  for (const std::size_t b : order) {
    const auto& members = buckets[b];
    // No input key uses this bucket's pair, but at lookup an unknown key can land here and still
    // be given a slot.
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++attempt;
        slots.clear();
        bool fits = true;
        for (const std::size_t k : members) {
          // With n = 7, f1 = 10, f2 = 4 and the pair (2, 1), the slot is (4 + 1 + 20) % 7 = 4.
          const std::size_t slot = displace(parts[k].f1, parts[k].f2, d1, d2) % n;
          if (taken[slot] || claimed[slot] == attempt) {
            fits = false;
            break;
          }
          claimed[slot] = attempt;
          slots.push_back(slot);
        }
        if (!fits) continue;
        // Slots become taken only once the whole bucket fits, so a failed trial has nothing to
        // undo.
        for (std::size_t j = 0; j < members.size(); ++j) {
          taken[slots[j]] = true;
          result.slot_of_key[members[j]] = slots[j];
        }
        result.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<PerfectHash> build_perfect_hash(std::span<const std::string> keys, std::uint64_t seed) {
  // Equal keys hash alike under every index key, so no search could separate them.
  if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) return std::nullopt;
  if (keys.empty()) return PerfectHash{};
  std::uint64_t state = seed;
  for (int i = 0; i < max_index_keys; ++i) {
    if (auto found = try_index_key(keys, splitmix64(state))) return found;
  }
  return std::nullopt;
}

}  // namespace ovrel::config::detail
