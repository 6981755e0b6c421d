/*
 * Keeps rendered sentences as 16-bit samples under a composite key and drops the least recently
 * used ones once their bytes pass a bound. Lookup and insert both hold the guard's lock, advance
 * one shared clock and stamp the entry they touch, so the smallest stamp marks the next entry to
 * drop. The byte total is kept by hand beside the map, so an erase must always be paired with a
 * subtraction.
 */
#include "tts/render_cache.h"

#include <algorithm>
#include <functional>

namespace tts {
namespace {

std::uint64_t sample_bytes(const std::vector<std::int16_t>& samples) { return 2 * std::uint64_t{samples.size()}; }

// Stops at zero: an unsigned total that wrapped would look huge and make the eviction loop drop
// all but one entry.
void subtract_bytes(RenderCache& cache, std::uint64_t bytes) {
  cache.total_bytes = cache.total_bytes > bytes ? cache.total_bytes - bytes : 0;
}

// Depends on order, so two strings swapped between fields normally give a different hash.
void hash_combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t RenderCacheKeyHash::operator()(const RenderCacheKey& key) const {
  const std::hash<std::string> text_hash;
  std::size_t seed = text_hash(key.text);
  hash_combine(seed, std::hash<std::int32_t>{}(key.sid));
  hash_combine(seed, static_cast<std::size_t>(key.model));
  for (const std::string* part :
       {&key.asset_hash, &key.engine_version, &key.locale, &key.normalizer_version, &key.sample_format}) {
    hash_combine(seed, text_hash(*part));
  }
  return seed;
}

base::Expected<std::optional<CachedAudio>> render_cache_lookup(base::Guarded<RenderCache>& guarded,
                                                               const RenderCacheKey& key) {
  auto cache = guarded.lock();
  if (!cache) return base::unexpected(std::move(cache).error());
  RenderCache& held = **cache;
  ++held.clock;
  auto it = held.entries.find(key);
  if (it == held.entries.end()) return std::optional<CachedAudio>();
  it->second.last_use = held.clock;
  return std::optional<CachedAudio>(CachedAudio{it->second.samples, it->second.sample_rate});
}

base::Expected<void> render_cache_insert(base::Guarded<RenderCache>& guarded, RenderCacheKey key,
                                         std::vector<std::int16_t> samples, std::uint32_t sample_rate) {
  auto cache = guarded.lock();
  if (!cache) return base::unexpected(std::move(cache).error());
  RenderCache& held = **cache;
  const std::uint64_t stamp = ++held.clock;
  // The old entry has to go first, because emplace leaves an existing key untouched although its
  // new bytes would already be counted.
  if (auto old = held.entries.find(key); old != held.entries.end()) {
    subtract_bytes(held, sample_bytes(old->second.samples));
    held.entries.erase(old);
  }
  // Counted before the next line moves the samples away.
  held.total_bytes += sample_bytes(samples);
  held.entries.emplace(std::move(key), CachedRender{std::move(samples), sample_rate, stamp});

  // The new entry has the largest stamp, so it goes last; a single entry over
  // the bound stays until the next insert.
  while (held.total_bytes > kRenderCacheBytes && held.entries.size() > 1) {
    auto oldest = std::min_element(held.entries.begin(), held.entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
    subtract_bytes(held, sample_bytes(oldest->second.samples));
    held.entries.erase(oldest);
  }
  return {};
}

}  // namespace tts
