// render_tts_sentence, set_active_tts_id and cancel_tts_render through the
// real dispatcher, with scripted engines.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/guarded.h"
#include "fingerprint.h"
#include "speech_harness.h"

namespace tts_test {
namespace {

using tts::TtsModel;
using namespace std::chrono_literals;

constexpr std::uint32_t kMax = 0xFFFFFFFF;

// The defaults describe a current request: id 0 is the active id of a new state, and token 1 has
// not been cancelled. There is no modelId, so the default model is used.
json sentence(std::string text, std::uint32_t request_id = 0, std::uint32_t token = 1) {
  return {{"text", std::move(text)}, {"requestId", request_id}, {"renderToken", token}};
}

class SentenceCommand : public testing::Test {
 protected:
  // Just the default model is installed; a test that needs another one installs it itself.
  void SetUp() override { speech.install(TtsModel::KorvexEn35m); }

  // Each lookup and insert advances this clock, so it tells from outside whether a request has
  // reached the cache yet.
  std::uint64_t cache_clock() { return (*speech.state().render_cache.lock())->clock; }
  std::size_t cache_entries() { return (*speech.state().render_cache.lock())->entries.size(); }
  bool token_cancelled(std::uint32_t token) { return (*speech.state().cancelled_tokens->lock())->contains(token); }

  SpeechHarness speech;
};

TEST_F(SentenceCommand, SecondRequestIsACacheHitWithOneSynthesis) {
  const auto first = decode_packet(speech.call("render_tts_sentence", sentence("Hello there.")));
  // The text is trimmed before the cache key is made, so the added spaces and newline still find
  // the first entry.
  const auto second = decode_packet(speech.call("render_tts_sentence", sentence("  Hello there.\n")));
  EXPECT_EQ(first.cache_hit, 0);
  EXPECT_EQ(second.cache_hit, 1);
  EXPECT_EQ(first.samples, second.samples);
  // A quarter of a second at 24000 Hz, the length of the script's default tone.
  EXPECT_EQ(first.count, 6000u);
  EXPECT_EQ(first.sample_rate, 24000u);
  ASSERT_EQ(speech.script().calls().size(), 1u);
  EXPECT_EQ(speech.script().calls()[0].text, "Hello there.");  // trimmed

  // The first render loaded the default model into slot 0, and left one cache
  // entry and one speed entry.
  EXPECT_EQ(speech.script().loads(), 1u);
  EXPECT_EQ(slot_model(speech.state(), 0), TtsModel::KorvexEn35m);
  EXPECT_EQ(cache_entries(), 1u);
  EXPECT_EQ((*speech.state().render_speeds.lock())->count(TtsModel::KorvexEn35m), 1u);
}

TEST_F(SentenceCommand, PacketMatchesTheGoldenBytes) {
  // Three samples suffice to show the scale, the truncation and the byte order: 18 bytes of header
  // and 6 of audio.
  speech.script().audio = [](const std::string&) { return tts::SynthesizedAudio{{0.5f, -1.0f, 1.0f}, 24000}; };
  const auto reply = speech.call("render_tts_sentence", sentence("Three samples."));
  ASSERT_EQ(reply.kind, shell::Reply::Kind::Bytes) << reply.text;
  const std::vector<std::uint8_t> golden{
      0x02,                    // version
      0x01, 0x00, 0x00, 0x00,  // channels
      0x00, 0x00, 0x00, 0x00,  // reserved
      0xC0, 0x5D, 0x00, 0x00,  // 24000 Hz
      0x03, 0x00, 0x00, 0x00,  // 3 samples
      0x00,                    // not from the cache
      0xFF, 0x3F,              // 16383 (0.5 x 32767, truncated)
      0x01, 0x80,              // -32767
      0xFF, 0x7F,              // 32767
  };
  EXPECT_EQ(reply.bytes, golden);
}

TEST_F(SentenceCommand, TwoIdenticalConcurrentRequestsOnOneSlotSynthesizeOnce) {
  // Keeps the first render inside the engine, and so keeps its slot locked, until release().
  speech.script().hold();
  auto first = speech.call_async("render_tts_sentence", sentence("Only once."));
  // Without this wait the second request could take the slot first, and the results checked below
  // would be swapped.
  ASSERT_TRUE(speech.script().wait_started(1));
  auto second = speech.call_async("render_tts_sentence", sentence("Only once."));
  // The second request has missed the cache (the clock counts its lookup) and
  // now waits for the slot.
  for (int i = 0; i < 5000 && cache_clock() < 3; ++i) std::this_thread::sleep_for(1ms);
  // The first request looked in the cache twice, before and after it got the slot, and the second
  // once so far: three ticks, with no insert yet. Releasing before this point could let the second
  // request hit at its first lookup, and the lookup made under the slot would go untested.
  ASSERT_EQ(cache_clock(), 3u);
  speech.script().release();

  const auto a = decode_packet(first.get());
  const auto b = decode_packet(second.get());
  EXPECT_EQ(a.cache_hit, 0);
  // The hit comes from the second lookup, made once the first request had stored its audio and
  // given up the slot.
  EXPECT_EQ(b.cache_hit, 1);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(speech.script().calls().size(), 1u);
}

TEST_F(SentenceCommand, RequestUnderAnOldActiveIdIsCancelledBeforeAnyWork) {
  // The active id is still 0, and an id that differs from it is refused, even a higher one.
  EXPECT_EQ(failure_text(speech.call("render_tts_sentence", sentence("Stale.", 5))), "Cancelled");
  // The clock has not moved, so the request ended before its first cache lookup.
  EXPECT_EQ(cache_clock(), 0u);
  EXPECT_TRUE(speech.script().calls().empty());
}

TEST_F(SentenceCommand, CancellingTheTokenEndsAnInFlightRender) {
  ASSERT_EQ(speech.call("set_active_tts_id", {{"id", 1}}).text, "1");
  speech.script().hold();
  auto render = speech.call_async("render_tts_sentence", sentence("Never mind.", 1, 7));
  // Makes sure the cancellation meets a running synthesis and not a request that has yet to start.
  ASSERT_TRUE(speech.script().wait_started(1));
  EXPECT_EQ(speech.call("cancel_tts_render", {{"renderToken", 7}}).text, "null");

  // The script is still held. The render ends because the engine polls its check, which turned
  // false with the cancelled token.
  EXPECT_EQ(failure_text(render.get()), "Cancelled");
  // Audio from a cancelled render may be incomplete, so it must not be stored for later requests.
  EXPECT_EQ(cache_entries(), 0u);
  EXPECT_FALSE(token_cancelled(7));  // the finished request took its token out
  // The engine returned audio, so the speed statistics still count it.
  EXPECT_EQ((*speech.state().render_speeds.lock())->count(TtsModel::KorvexEn35m), 1u);
}

TEST_F(SentenceCommand, NewActiveIdStopsTheOldSessionsRenders) {
  speech.script().hold();
  auto render = speech.call_async("render_tts_sentence", sentence("Old session.", 0, 3));
  ASSERT_TRUE(speech.script().wait_started(1));
  // Token 3 is never cancelled; the move from 0 to 1 alone makes request id 0 outdated.
  EXPECT_EQ(speech.call("set_active_tts_id", {{"id", 1}}).text, "1");
  EXPECT_EQ(failure_text(render.get()), "Cancelled");
}

TEST_F(SentenceCommand, SetActiveIdOnlyMovesForward) {
  struct Step {
    std::uint32_t asked;
    std::uint32_t answered;
  };
  // A higher id is taken as asked; an equal or lower one moves the active id up by one, so 3 after
  // 10 gives 11 and 11 after 11 gives 12. At kMax it stays put, since wrapping to 0 would make old
  // requests current again.
  for (const Step step : {Step{10, 10}, Step{3, 11}, Step{11, 12}, Step{kMax - 1, kMax - 1}, Step{0, kMax},
                          Step{kMax, kMax}, Step{5, kMax}}) {
    EXPECT_EQ(speech.call("set_active_tts_id", {{"id", step.asked}}).text, std::to_string(step.answered))
        << "asked " << step.asked;
  }
}

TEST_F(SentenceCommand, SetActiveIdForgetsCancelledTokens) {
  speech.call("cancel_tts_render", {{"renderToken", 4}});
  speech.call("cancel_tts_render", {{"renderToken", 4}});  // again is no error
  EXPECT_TRUE(token_cancelled(4));
  // 0 is not above the active 0, so the id becomes 1; the set is emptied whichever way the id
  // moves.
  speech.call("set_active_tts_id", {{"id", 0}});
  EXPECT_FALSE(token_cancelled(4));
}

TEST_F(SentenceCommand, FailuresCarryTheirMessages) {
  struct Case {
    json args;
    std::string message;
  };
  // Blank text includes the wide space U+3000. Model ids are compared exactly, with case and
  // spaces, and quoted unchanged. The default tone lasts 0.25 s, so an offset of 0.25 leaves no
  // sample, just like one far past the end.
  const Case cases[] = {
      {sentence(" \t\u3000\n "), "Cannot render an empty TTS sentence"},
      {json{{"text", "Hi."}, {"requestId", 0}, {"renderToken", 1}, {"modelId", "KORVEX_EN_35M"}},
       "Unknown TTS model id: KORVEX_EN_35M"},
      {json{{"text", "Hi."}, {"requestId", 0}, {"renderToken", 1}, {"modelId", " korvex_en_35m"}},
       "Unknown TTS model id:  korvex_en_35m"},
      {json{{"text", "Hi."}, {"requestId", 0}, {"renderToken", 1}, {"modelId", "supertonic_3_int8"}},
       "Models not downloaded"},
      {json{{"text", "Hi."}, {"requestId", 0}, {"renderToken", 1}, {"offsetSeconds", 0.25}},
       "TTS sentence has no audio after the resume point"},
      {json{{"text", "Hi."}, {"requestId", 0}, {"renderToken", 1}, {"offsetSeconds", 60}},
       "TTS sentence has no audio after the resume point"},
      {json{{"text", "Hi."}, {"requestId", 0}}, "command render_tts_sentence missing required key renderToken"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text(speech.call("render_tts_sentence", c.args)), c.message) << c.args.dump();
  }
}

TEST_F(SentenceCommand, PlaybackRateIsClampedAndOffsetCutsTheStart) {
  speech.script().audio = [](const std::string& text) { return tone_for(text, 1.0); };
  const auto count = [&](json extra) {
    json args = sentence("One second of speech.");
    // count({}) passes a JSON null, not an empty object, and update() throws on null.
    if (extra.is_object()) args.update(extra);
    return decode_packet(speech.call("render_tts_sentence", args)).count;
  };
  EXPECT_EQ(count({}), 24000u);
  // Rates below 1 are raised to 1, so the length stays 24000.
  EXPECT_EQ(count({{"playbackRate", 0.5}}), 24000u);
  // A null rate counts as missing, and a negative offset cuts nothing.
  EXPECT_EQ(count({{"playbackRate", nullptr}, {"offsetSeconds", -1}}), 24000u);
  EXPECT_EQ(count({{"offsetSeconds", 0.5}}), 12000u);
  // Rates above 2 are lowered to 2.
  EXPECT_EQ(count({{"playbackRate", 3}}), count({{"playbackRate", 2}}));
  // Stretching does not give an exact length, hence the tolerance of 600 samples, 25 ms.
  EXPECT_NEAR(count({{"playbackRate", 2}}), 12000.0, 600.0);
  EXPECT_NEAR(count({{"playbackRate", 1.5}}), 16000.0, 600.0);
}

TEST_F(SentenceCommand, EngineSlotIsTakenModuloThreeAndSpeakersFallBack) {
  speech.install(TtsModel::KittenMiniEnV08);
  json args = sentence("Slot four.");
  // 4 modulo 3 is slot 1.
  args.update({{"engineSlot", 4}, {"modelId", "kitten_mini_en_v0_8"}, {"sid", 3}});
  ASSERT_EQ(speech.call("render_tts_sentence", args).kind, shell::Reply::Kind::Bytes);
  EXPECT_EQ(slot_model(speech.state(), 1), TtsModel::KittenMiniEnV08);
  EXPECT_EQ(speech.script().calls().at(0).sid, 1);  // Kitten has no speaker 3
}

TEST_F(SentenceCommand, WorkerFaultIsReportedAndBreaksOnlyItsSlot) {
  speech.script().throw_for_text = "Boom.";
  EXPECT_EQ(failure_text(speech.call("render_tts_sentence", sentence("Boom."))),
            "TTS sentence worker failed: engine blew up");
  // The exception passed through while slot 0 was locked, so the slot refuses even a harmless text
  // from now on.
  EXPECT_EQ(failure_text(speech.call("render_tts_sentence", sentence("Next."))),
            "poisoned lock: another task failed inside");
  json other_slot = sentence("Next.");
  // Slot 1 has a lock of its own and loads its own engine.
  other_slot["engineSlot"] = 1;
  EXPECT_EQ(speech.call("render_tts_sentence", other_slot).kind, shell::Reply::Kind::Bytes);
}

TEST_F(SentenceCommand, BrokenCacheLockFailsRendersButNotTheSpeedQuery) {
  // The speed is reported from six seconds of audio on, so one render of seven is enough.
  speech.script().audio = [](const std::string& text) { return tone_for(text, 7.0); };
  ASSERT_EQ(speech.call("render_tts_sentence", sentence("Seven seconds.")).kind, shell::Reply::Kind::Bytes);
  try {
    auto cache = speech.state().render_cache.lock();
    throw std::runtime_error("fails while holding the cache");
  } catch (const std::runtime_error&) {
  }
  // A different sentence, though the lookup fails before the text matters.
  EXPECT_EQ(failure_text(speech.call("render_tts_sentence", sentence("Another one."))),
            "poisoned lock: another task failed inside");
  // The statistics sit behind a separate lock, which the broken cache does not touch.
  const auto speed = speech.call("get_tts_render_speed");
  ASSERT_EQ(speed.kind, shell::Reply::Kind::Json);
  EXPECT_TRUE(json::parse(speed.text).is_number()) << speed.text;
  EXPECT_EQ(speech.call("get_tts_render_speed", {{"modelId", "kitten_mini_en_v0_8"}}).text, "null");
}

TEST_F(SentenceCommand, BrokenTokenLockStopsTheCommandsThatNeedIt) {
  try {
    auto tokens = speech.state().cancelled_tokens->lock();
    throw std::runtime_error("fails while holding the tokens");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(failure_text(speech.call("cancel_tts_render", {{"renderToken", 2}})),
            "poisoned lock: another task failed inside");
  // The id is stored before the set is emptied, so the command fails although the id has already
  // changed.
  EXPECT_EQ(failure_text(speech.call("set_active_tts_id", {{"id", 9}})), "poisoned lock: another task failed inside");
  EXPECT_EQ(speech.state().active_id->load(), 9u);  // moved all the same
  // The guard reads a broken set as "not current"; the token cannot be taken out.
  EXPECT_EQ(failure_text(speech.call("render_tts_sentence", sentence("Hi.", 9))),
            "poisoned lock: another task failed inside");
  // The request carries the now active id 9, so it is the broken set and not an outdated id that
  // keeps it from the engine.
  EXPECT_TRUE(speech.script().calls().empty());
}

}  // namespace
}  // namespace tts_test
