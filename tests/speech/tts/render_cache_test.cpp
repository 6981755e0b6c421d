// The render cache's bound, eviction order and clock; the speed statistics;
// the float-to-16-bit conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tts/render.h"
#include "tts/render_cache.h"
#include "tts/state.h"

namespace {

using tts::RenderCache;
using tts::RenderCacheKey;

// Fields not set here keep their defaults, so two keys made from the same text are equal.
RenderCacheKey key(std::string text) {
  RenderCacheKey k;
  k.text = std::move(text);
  k.asset_hash = "fingerprint";
  return k;
}

class RenderCacheTest : public testing::Test {
 protected:
  // Every sample takes 2 bytes, so an entry adds twice its sample count to total_bytes.
  void insert(const std::string& text, std::size_t samples) {
    ASSERT_TRUE(tts::render_cache_insert(cache, key(text), std::vector<std::int16_t>(samples, 1), 24000));
  }
  // This is a real lookup: it advances the clock and makes a found entry the most recently used,
  // so the order of hit() calls affects what is evicted next. A failed lock also reads as a miss.
  bool hit(const std::string& text) {
    auto found = tts::render_cache_lookup(cache, key(text));
    return found && found->has_value();
  }
  // Copies the cache under its lock without a lookup, so that looking at the clock or the entries
  // does not change them.
  RenderCache snapshot() {
    auto held = cache.lock();
    return RenderCache{(*held)->entries, (*held)->total_bytes, (*held)->clock};
  }
  base::Guarded<RenderCache> cache;
};

TEST_F(RenderCacheTest, EvictsLeastRecentlyUsedAboveTwelveMebibytes) {
  // Divided by 2 for the bytes in a sample and by 4 for the share, so four inserts land exactly on
  // the bound.
  constexpr std::size_t kQuarter = tts::kRenderCacheBytes / 2 / 4;  // samples filling a quarter
  insert("a", kQuarter);
  insert("b", kQuarter);
  insert("c", kQuarter);
  insert("d", kQuarter);  // exactly at the bound: nothing goes
  EXPECT_EQ(snapshot().entries.size(), 4u);
  EXPECT_EQ(snapshot().total_bytes, tts::kRenderCacheBytes);
  EXPECT_TRUE(hit("a"));  // "a" is now the most recently used
  insert("e", 1);         // over the bound by 2 bytes: "b" goes
  EXPECT_FALSE(hit("b"));
  for (const char* kept : {"a", "c", "d", "e"}) EXPECT_TRUE(hit(kept)) << kept;
  // The bound plus the 2 bytes of "e", less the bytes of "b", which are twice its kQuarter
  // samples.
  EXPECT_EQ(snapshot().total_bytes, tts::kRenderCacheBytes + 2 - 2 * kQuarter);
}

TEST_F(RenderCacheTest, KeepsASingleOversizedEntryUntilTheNextInsert) {
  // 7,000,000 samples are 14,000,000 bytes, more than the whole bound. The entry just inserted is
  // spared, or a long render could never be cached.
  insert("huge", 7'000'000);
  EXPECT_EQ(snapshot().entries.size(), 1u);
  EXPECT_EQ(snapshot().total_bytes, 14'000'000u);
  // Now "huge" is the older entry and goes, which leaves 10 samples of 2 bytes.
  insert("small", 10);
  EXPECT_FALSE(hit("huge"));
  EXPECT_TRUE(hit("small"));
  EXPECT_EQ(snapshot().total_bytes, 20u);
}

TEST_F(RenderCacheTest, ClockCountsEveryLookupAndInsert) {
  // A miss advances the clock as well.
  EXPECT_FALSE(hit("missing"));
  EXPECT_EQ(snapshot().clock, 1u);
  insert("x", 5);
  EXPECT_EQ(snapshot().clock, 2u);
  EXPECT_EQ(snapshot().entries.at(key("x")).last_use, 2u);
  EXPECT_TRUE(hit("x"));
  EXPECT_EQ(snapshot().clock, 3u);
  EXPECT_EQ(snapshot().entries.at(key("x")).last_use, 3u);
  // The same key again replaces the entry and is counted once.
  insert("x", 8);
  EXPECT_EQ(snapshot().entries.size(), 1u);
  // 8 samples of 2 bytes. The 10 bytes of the replaced entry were taken off; otherwise this would
  // be 26.
  EXPECT_EQ(snapshot().total_bytes, 16u);
}

TEST_F(RenderCacheTest, EveryKeyFieldTellsEntriesApart) {
  insert("same", 3);
  // Each copy differs from the stored key in one field, so a field left out of the comparison
  // would show up as a hit. The trailing space in the last one shows that the cache itself does
  // not trim.
  std::vector<RenderCacheKey> others(6, key("same"));
  others[0].sid = 1;
  others[1].model = tts::TtsModel::KittenMiniEnV08;
  others[2].asset_hash = "another installation";
  others[3].engine_version = "other";
  others[4].normalizer_version = "other";
  others[5].text = "same ";
  for (const auto& other : others) {
    auto found = tts::render_cache_lookup(cache, other);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
  }
}

TEST_F(RenderCacheTest, BrokenLockIsReported) {
  try {
    // The exception leaves the block while the lock is held, and the lock remembers that. Later
    // users get an error in place of data that may be half changed.
    auto held = cache.lock();
    throw std::runtime_error("fails inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(tts::render_cache_lookup(cache, key("x")).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(tts::render_cache_insert(cache, key("x"), {}, 1).error(), "poisoned lock: another task failed inside");
}

TEST(RenderSpeed, DecaysAndIsReportedFromSixSecondsOfAudio) {
  auto state = tts::new_tts_state();
  using std::chrono::milliseconds;
  // One second of rendering for four seconds of audio. The speed is the ratio of the two, so below
  // 1 is faster than playback.
  tts::record_render_speed(state->render_speeds, tts::TtsModel::KorvexEn35m, milliseconds(1000), 4.0);
  EXPECT_FALSE(tts::render_speed(*state, tts::TtsModel::KorvexEn35m));  // 4 s of audio so far
  tts::record_render_speed(state->render_speeds, tts::TtsModel::KorvexEn35m, milliseconds(500), 0.0);  // ignored
  tts::record_render_speed(state->render_speeds, tts::TtsModel::KorvexEn35m, milliseconds(500),
                           std::numeric_limits<double>::quiet_NaN());  // ignored
  // A new render counts in full after the older sums are multiplied by 0.85. The two ignored calls
  // must not apply that factor either, or the sums below would be smaller.
  tts::record_render_speed(state->render_speeds, tts::TtsModel::KorvexEn35m, milliseconds(2000), 3.0);
  // render 2 + 0.85 x 1 = 2.85 s; audio 3 + 0.85 x 4 = 6.4 s
  ASSERT_TRUE(tts::render_speed(*state, tts::TtsModel::KorvexEn35m));
  EXPECT_NEAR(*tts::render_speed(*state, tts::TtsModel::KorvexEn35m), 2.85 / 6.4, 1e-12);
  // Each model has its own statistics, so Kitten has none yet.
  EXPECT_FALSE(tts::render_speed(*state, tts::TtsModel::KittenMiniEnV08));
}

TEST(PcmConversion, ClampsTruncatesAndMapsNanToZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in{0.0f,
                              1.0f,
                              -1.0f,
                              0.5f,
                              -0.5f,
                              2.0f,
                              -2.0f,
                              inf,
                              -inf,
                              std::numeric_limits<float>::quiet_NaN(),
                              1.0f / 32767.0f,
                              -32768.0f / 32767.0f};
  // The scale is 32767 and the fraction is dropped towards zero: 0.5 gives 16383.5 and so 16383,
  // and -0.5 gives -16383. Thus -1.0 is -32767, and -32768 is reached just by values below -1.0.
  // 1/32767 must not fall to 0 through rounding.
  const std::vector<std::int16_t> expected{0, 32767, -32767, 16383, -16383, 32767, -32768, 32767, -32768, 0, 1, -32768};
  EXPECT_EQ(tts::pcm_f32_to_i16(in), expected);
}

}  // namespace
