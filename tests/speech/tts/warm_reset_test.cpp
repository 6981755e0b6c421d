// warm_tts_engine and reset_tts_runtime through the real dispatcher, with
// scripted engines.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "engine_slots.h"
#include "speech_harness.h"

namespace tts_test {
namespace {

using tts::TtsModel;
using namespace std::chrono_literals;

// The braces of string-keyed pairs become a JSON object. The request id is fixed at 0, so a test
// that has set another active id must overwrite it.
json render_args(std::string text, std::uint32_t token = 1) {
  return {{"text", std::move(text)}, {"requestId", 0}, {"renderToken", token}};
}

// The throw unwinds past `held`, so the lock is given up in the middle of an exception. Later
// users of that lock are then expected to get the "poisoned lock" error instead of the value.
template <class T>
void break_lock(base::Guarded<T>& guarded) {
  try {
    auto held = guarded.lock();
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

// Each test gets its own harness, so load counts start from zero and a lock broken in one test
// does not reach the next.
class WarmAndReset : public testing::Test {
 protected:
  SpeechHarness speech;
};

TEST_F(WarmAndReset, WarmUpLoadsTheModelIntoSlotZero) {
  // A known model whose files are absent is answered with a plain false, not a failure, and the
  // loader is not reached.
  auto reply = speech.call("warm_tts_engine", {{"modelId", "kitten_mini_en_v0_8"}});
  EXPECT_EQ(reply.text, "false");  // not installed
  EXPECT_EQ(speech.script().loads(), 0u);

  speech.install(TtsModel::KorvexEn35m);
  reply = speech.call("warm_tts_engine");  // the default model
  EXPECT_EQ(reply.kind, shell::Reply::Kind::Json);
  EXPECT_EQ(reply.text, "true");
  EXPECT_EQ(slot_model(speech.state(), 0), TtsModel::KorvexEn35m);
  EXPECT_EQ((*speech.state().asset_hashes.lock())->count(TtsModel::KorvexEn35m), 1u);  // memo filled
  // Naming the default model explicitly finds it already in the slot, so the load count stays at
  // 1.
  EXPECT_EQ(speech.call("warm_tts_engine", {{"modelId", "korvex_en_35m"}}).text, "true");
  EXPECT_EQ(speech.script().loads(), 1u);

  // The first sentence then needs no load.
  ASSERT_EQ(speech.call("render_tts_sentence", render_args("Ready.")).kind, shell::Reply::Kind::Bytes);
  EXPECT_EQ(speech.script().loads(), 1u);

  // Differs from the valid id just in its capital K, which shows that ids are matched
  // case-sensitively.
  EXPECT_EQ(failure_text(speech.call("warm_tts_engine", {{"modelId", "Korvex_en_35m"}})),
            "Unknown TTS model id: Korvex_en_35m");
}

TEST_F(WarmAndReset, WarmUpCountsABusySlotAsWarm) {
  speech.install(TtsModel::KorvexEn35m);
  speech.install(TtsModel::Supertonic3Int8);
  // The hold must come before the render, and the wait before the warm-up: the render is then
  // known to be inside its synthesis, occupying slot zero, when the warm-up arrives.
  speech.script().hold();
  auto render = speech.call_async("render_tts_sentence", render_args("Holding slot zero."));
  ASSERT_TRUE(speech.script().wait_started(1));
  // Supertonic is installed but never loaded here, so this "true" means the slot was in use, not
  // that the requested model is ready. The slot still holds Korvex at the end.
  EXPECT_EQ(speech.call("warm_tts_engine", {{"modelId", "supertonic_3_int8"}}).text, "true");
  EXPECT_EQ(speech.script().loads(), 1u);  // only the render's own load
  // Without this the render would stay in its held synthesis and get() below would not return.
  speech.script().release();
  EXPECT_EQ(render.get().kind, shell::Reply::Kind::Bytes);
  EXPECT_EQ(slot_model(speech.state(), 0), TtsModel::KorvexEn35m);
}

TEST_F(WarmAndReset, WarmUpReportsABrokenSlot) {
  speech.install(TtsModel::KorvexEn35m);
  // A broken lock has to be told apart from a busy one, which the test above expects to count as
  // warm.
  break_lock(speech.state().engine_slots[0].engine);
  EXPECT_EQ(failure_text(speech.call("warm_tts_engine")), "poisoned lock: another task failed inside");
}

TEST_F(WarmAndReset, ResetForgetsTokensUnloadsSlotsAndEmptiesTheCache) {
  speech.install(TtsModel::KorvexEn35m);
  // These three calls leave something for the reset to act on: a loaded engine with a cached
  // sentence, cancelled token 7, and active id 3, which has to survive.
  ASSERT_EQ(speech.call("render_tts_sentence", render_args("Cached.")).kind, shell::Reply::Kind::Bytes);
  ASSERT_EQ(speech.call("cancel_tts_render", {{"renderToken", 7}}).text, "null");
  ASSERT_EQ(speech.call("set_active_tts_id", {{"id", 3}}).text, "3");

  const auto reply = speech.call("reset_tts_runtime");
  EXPECT_EQ(reply.kind, shell::Reply::Kind::Json);
  EXPECT_EQ(reply.text, "null");
  EXPECT_TRUE((*speech.state().cancelled_tokens->lock())->empty());
  for (std::size_t slot = 0; slot < tts::kEngineSlotCount; ++slot) EXPECT_FALSE(slot_model(speech.state(), slot));
  {
    // Scoped so that the cache lock is let go before the render further down, which needs the
    // cache.
    auto cache = speech.state().render_cache.lock();
    EXPECT_TRUE((*cache)->entries.empty());
    EXPECT_EQ((*cache)->total_bytes, 0u);
    EXPECT_EQ((*cache)->clock, 0u);
  }
  EXPECT_EQ(speech.state().active_id->load(), 3u);  // untouched
  EXPECT_EQ((*speech.state().render_speeds.lock())->size(), 1u);

  // The next render loads and synthesizes again.
  json again = render_args("Cached.");
  // The active id is still 3 after the reset, so this request carries 3 in place of the default 0.
  again["requestId"] = 3;
  // Same text as before, yet no cache hit. The load count of 2 is the first render's load plus
  // this one's.
  ASSERT_EQ(decode_packet(speech.call("render_tts_sentence", again)).cache_hit, 0);
  EXPECT_EQ(speech.script().loads(), 2u);
}

TEST_F(WarmAndReset, ResetWaitsForARunningPreview) {
  speech.install(TtsModel::Supertonic3Int8);
  speech.script().hold();
  auto preview = speech.call_async("render_tts_preview", {{"text", "A preview."}, {"modelId", "supertonic_3_int8"}});
  ASSERT_TRUE(speech.script().wait_started(1));
  auto reset = speech.call_async("reset_tts_runtime");
  // A slow machine cannot make this fail wrongly: a reset that really waits is still pending
  // however long the check takes.
  EXPECT_EQ(reset.wait_for(100ms), std::future_status::timeout);
  speech.script().release();
  EXPECT_EQ(preview.get().kind, shell::Reply::Kind::Json);
  ASSERT_EQ(reset.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reset.get().text, "null");
  EXPECT_FALSE(slot_model(speech.state(), 1));
}

TEST_F(WarmAndReset, ResetStopsAtTheFirstBrokenLock) {
  speech.install(TtsModel::KorvexEn35m);
  ASSERT_EQ(speech.call("warm_tts_engine").text, "true");
  // Slots are unloaded before the cache is emptied, so the reset fails at the cache with slot zero
  // already empty.
  break_lock(speech.state().render_cache);
  EXPECT_EQ(failure_text(speech.call("reset_tts_runtime")), "poisoned lock: another task failed inside");
  EXPECT_FALSE(slot_model(speech.state(), 0));  // the steps before it stay done

  // The failed reset emptied slot zero, so it is filled again to make the last check meaningful.
  // Slot zero is then unloaded before the broken slot one ends the pass with false.
  ASSERT_EQ(speech.call("warm_tts_engine").text, "true");
  break_lock(speech.state().engine_slots[1].engine);
  EXPECT_FALSE(tts::unload_engine_slots(speech.state()));
  EXPECT_FALSE(slot_model(speech.state(), 0));
}

}  // namespace
}  // namespace tts_test
