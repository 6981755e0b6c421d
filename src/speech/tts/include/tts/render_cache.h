#pragma once
// The render cache: finished sentences as 16-bit samples, keyed by everything
// that decides how they sound, evicted least recently used first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "base/guarded.h"
#include "tts/model.h"

namespace tts {

// Bound of the cached samples, in bytes of 16-bit samples (12 MiB).
inline constexpr std::uint64_t kRenderCacheBytes = 12'582'912;

// The identity of one rendered sentence. The fixed strings are the ones the
// interface puts into its render identity too.
struct RenderCacheKey {
  std::string text;  // as rendered, compared byte for byte
  std::int32_t sid = 0;
  TtsModel model = kDefaultModel;
  std::string asset_hash;  // the model folder's fingerprint
  std::string engine_version = "sherpa-onnx-1.13.4";
  std::string locale = "en";
  std::string normalizer_version = "exact-utf8-v1";
  std::string sample_format = "pcm-s16le-mono";

  bool operator==(const RenderCacheKey&) const = default;
};

struct RenderCacheKeyHash {
  std::size_t operator()(const RenderCacheKey& key) const;
};

struct CachedRender {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
  std::uint64_t last_use = 0;  // clock stamp; unique per entry
};

struct RenderCache {
  std::unordered_map<RenderCacheKey, CachedRender, RenderCacheKeyHash> entries;
  std::uint64_t total_bytes = 0;  // 2 x the samples of all entries
  std::uint64_t clock = 0;        // +1 on every lookup and every insert
};

struct CachedAudio {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
};

// A copy of the entry's audio (marking it used), or nothing. Every lookup
// advances the clock, hit or miss. Fails only on a broken lock.
base::Expected<std::optional<CachedAudio>> render_cache_lookup(base::Guarded<RenderCache>& cache,
                                                               const RenderCacheKey& key);

// Stores the audio under `key` (replacing an equal key), then evicts the least
// recently used entries while the cache is over its bound and holds more than
// one entry. Fails only on a broken lock.
base::Expected<void> render_cache_insert(base::Guarded<RenderCache>& cache, RenderCacheKey key,
                                         std::vector<std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace tts
