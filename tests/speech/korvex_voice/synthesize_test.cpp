// Korvex sentence synthesis with a scripted engine: chunking, the choice among
// seeded attempts, gaps, silence, the peak limit and cancellation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "korvex-tts/engine.h"
#include "korvex_voice.h"

namespace {

using tts::KorvexVoice;

// Sample counts in the expectations follow from this rate: 0.12 s is 2880 samples and 0.2 s is
// 4800.
constexpr std::uint32_t kRate = 24000;

// What one session produces.
struct Take {
  // The defaults pass as plausible for short texts: two words may last up to 2/1.2 + 1.5 = 3.17 s,
  // and 40 frames stay well under the cap of 400.
  float seconds = 3.0f;
  std::uint64_t frames = 40;
  float level = 0.5f;
  std::string new_error;    // session creation fails with this
  std::string start_error;  // start fails with this
};

Take take(float seconds, std::uint64_t frames, float level) {
  Take t;
  t.seconds = seconds;
  t.frames = frames;
  t.level = level;
  return t;
}

// One entry is added per requested session, in order of creation, even when creation then fails.
// The text stays empty until start is called.
struct SessionCall {
  std::size_t voice;
  korvex::SessionOptions settings;
  std::string text;
};

// The model and its sessions hold references to one Script, so a test can swap the hooks between
// calls and read the record afterwards.
struct Script {
  // The take of attempt `seed` for a chunk; by default a plausible one.
  std::function<Take(const std::string& chunk, std::uint64_t seed)> take = [](const std::string&, std::uint64_t) {
    return Take{};
  };
  std::vector<SessionCall> calls;
  std::function<void()> on_chunk;          // runs before each pulled view
  std::function<void()> on_session_event;  // runs when a session is created, started and dropped
};

// Calling an empty std::function throws, so unset hooks are skipped.
void notify(const std::function<void()>& hook) {
  if (hook) hook();
}

class ScriptedSession final : public tts::KorvexSession {
 public:
  // The session keeps an index and not a pointer to its entry, because a later push_back may move
  // the elements of calls.
  ScriptedSession(Script& script, std::size_t call) : script_(script), call_(call) {}
  // The event fires while the session is being destroyed, which lets a test see whether the engine
  // lock is still held at that moment.
  ~ScriptedSession() override { notify(script_.on_session_event); }
  base::Expected<void> start(std::string_view text) override {
    notify(script_.on_session_event);
    script_.calls[call_].text = std::string(text);
    // This is the second time the hook is asked about this session; new_session asked first, with
    // an empty chunk. A hook should therefore give the same answer for a seed both times.
    take_ = script_.take(script_.calls[call_].text, script_.calls[call_].settings.seed);
    if (!take_.start_error.empty()) return base::unexpected(take_.start_error);
    samples_.assign(static_cast<std::size_t>(take_.seconds * kRate), take_.level);
    return {};
  }
  // Each view points into samples_, which is not touched after start, so it stays valid as long as
  // the session does. Views hold 4800 samples, the last one whatever remains: 12000 samples come
  // as 4800, 4800 and 2400. The hook does not run for the final empty result.
  std::optional<std::span<const float>> next_chunk() override {
    if (position_ >= samples_.size()) return std::nullopt;
    if (script_.on_chunk) script_.on_chunk();
    const std::size_t count = std::min<std::size_t>(4800, samples_.size() - position_);
    std::span<const float> view(samples_.data() + position_, count);
    position_ += count;
    return view;
  }
  std::uint64_t frames_emitted() const override { return take_.frames; }

 private:
  Script& script_;
  std::size_t call_;
  Take take_;
  std::vector<float> samples_;
  std::size_t position_ = 0;
};

class ScriptedModel final : public tts::KorvexModel {
 public:
  explicit ScriptedModel(Script& script) : script_(script) {}
  std::uint32_t sample_rate() const override { return kRate; }
  std::size_t voice_count() const override { return 2; }
  base::Expected<std::unique_ptr<tts::KorvexSession>> new_session(std::size_t voice,
                                                                  const korvex::SessionOptions& settings) override {
    // The entry must be added before the session is made, since the session's index is the last
    // position in calls.
    script_.calls.push_back({voice, settings, {}});
    notify(script_.on_session_event);
    // No text is known yet, so only new_error is used from this take; start_error comes into play
    // later, in start.
    const Take take = script_.take("", settings.seed);
    if (!take.new_error.empty()) return base::unexpected(take.new_error);
    return std::unique_ptr<tts::KorvexSession>(std::make_unique<ScriptedSession>(script_, script_.calls.size() - 1));
  }

 private:
  Script& script_;
};

// Positions in commas_after count words from 1, so {20} puts a comma after the twentieth word.
std::string words(std::size_t count, std::vector<std::size_t> commas_after = {}) {
  std::string text;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) text += ' ';
    text += "word";
    if (std::find(commas_after.begin(), commas_after.end(), i) != commas_after.end()) text += ',';
  }
  return text;
}

// Words are counted as spaces plus one, which holds because chunks are joined by single spaces.
std::vector<std::size_t> chunk_sizes(const std::vector<std::string>& chunks) {
  std::vector<std::size_t> sizes;
  for (const auto& chunk : chunks)
    sizes.push_back(static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), ' ') + 1));
  return sizes;
}

class KorvexSynthesis : public testing::Test {
 protected:
  base::Expected<tts::SynthesizedAudio> say(std::string_view text, std::int32_t sid = 0, tts::RenderCheck wanted = {}) {
    return tts::synthesize_korvex(engine, text, sid, wanted);
  }
  // The script is declared before the engine, so it is built first and destroyed last; the model
  // inside the engine refers to it throughout.
  Script script;
  KorvexVoice engine{std::make_unique<ScriptedModel>(script)};
};

TEST(KorvexChunks, CutsLongTextsIntoWindowsAtClauses) {
  struct Case {
    std::string text;
    std::vector<std::size_t> sizes;
  };
  // The window is 45 words, and a remainder of up to 3 is taken into it: 48 words stay whole while
  // 49 split into 45 and 4. A comma moves the cut forward only if it lies far enough into the
  // window: after word 20 it does, after word 10 it does not.
  const std::vector<Case> cases{
      {words(10), {10}},
      {words(46), {46}},     // one word over the window joins it
      {words(48), {48}},     // a tail of 3 still joins
      {words(49), {45, 4}},  // a tail of 4 stands alone
      {words(90), {45, 45}},
      {words(100), {45, 45, 10}},
      {words(60, {20}), {20, 40}},      // cut after the clause
      {words(60, {10}), {45, 15}},      // too early to cut there
      {words(60, {15, 30}), {30, 30}},  // the last clause of the window wins
      {words(60, {50}), {45, 15}},      // outside the window
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_sizes(tts::split_korvex_chunks(c.text)), c.sizes) << c.text;
  }
  // Runs of spaces, tabs and newlines become one space, and the ends are trimmed.
  EXPECT_EQ(tts::split_korvex_chunks("  one \t two\nthree  "), std::vector<std::string>{"one two three"});
}

TEST_F(KorvexSynthesis, RendersEachChunkWithGapsBetween) {
  // For 45 words the plausible range runs from 45/6 = 7.5 s to 45/1.2 + 1.5 = 39 s, so 15 s passes
  // at the first attempt.
  script.take = [](const std::string&, std::uint64_t) { return take(15.0f, 300, 0.5f); };  // 3 words a second
  const auto audio = say(words(90));
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->sample_rate, kRate);
  ASSERT_EQ(script.calls.size(), 2u);  // one plausible attempt per chunk
  EXPECT_EQ(chunk_sizes({script.calls[0].text, script.calls[1].text}), (std::vector<std::size_t>{45, 45}));
  // 15 s, a 0.12 s gap of 2880 zeros, 15 s.
  ASSERT_EQ(audio->samples.size(), 360000u + 2880u + 360000u);
  // These four samples pin both edges of the gap: the last of the first chunk, the first and last
  // zero, and the first of the second chunk.
  EXPECT_EQ(audio->samples[359999], 0.5f);
  EXPECT_EQ(audio->samples[360000], 0.0f);
  EXPECT_EQ(audio->samples[360000 + 2879], 0.0f);
  EXPECT_EQ(audio->samples[360000 + 2880], 0.5f);
}

TEST_F(KorvexSynthesis, SessionsUseTheFixedOptions) {
  ASSERT_TRUE(say("Hello there."));
  ASSERT_EQ(script.calls.size(), 1u);
  const korvex::SessionOptions& s = script.calls[0].settings;
  EXPECT_EQ(s.max_frames, 400u);
  // Seed 0 belongs to the first attempt; retries count up from it.
  EXPECT_EQ(s.seed, 0u);
  EXPECT_EQ(s.threads, 0u);
  EXPECT_EQ(s.temp, 0.3f);
  EXPECT_EQ(s.cfg, 2.0f);
  EXPECT_EQ(s.eos_threshold, -1.0f);
}

TEST_F(KorvexSynthesis, TextWithoutLettersOrDigitsIsSilence) {
  for (const char* text : {"\u2026", "\u2014 \u2014", "", "  "}) {
    const auto audio = say(text);
    ASSERT_TRUE(audio) << audio.error();
    // The silence lasts 7200 / 24000 = 0.3 s, and even an empty text gets it instead of an error.
    EXPECT_EQ(audio->samples, std::vector<float>(7200, 0.0f)) << text;
  }
  EXPECT_TRUE(script.calls.empty());
}

TEST_F(KorvexSynthesis, UnknownSpeakersUseTheFirstVoice) {
  // With two voices, 5 must fall back to voice 0; clamping to the nearest valid number would give
  // voice 1.
  for (std::int32_t sid : {-1, 5, 0, 1}) ASSERT_TRUE(say("Hello there.", sid));
  ASSERT_EQ(script.calls.size(), 4u);
  EXPECT_EQ(script.calls[0].voice, 0u);
  EXPECT_EQ(script.calls[1].voice, 0u);
  EXPECT_EQ(script.calls[2].voice, 0u);
  EXPECT_EQ(script.calls[3].voice, 1u);
}

TEST_F(KorvexSynthesis, ChoosesAmongSeededAttempts) {
  // Ten words are plausible between 10/6 s (exclusive) and 10/1.2 + 1.5 s.
  const std::string ten = words(10);
  struct Case {
    const char* what;
    std::vector<Take> takes;  // by seed
    std::size_t sessions;
    float chosen_level;
  };
  // Ten words at 3.3 a second last 3.03 s. In the "nearest" case the takes are 2.03, 8.97 and 1.53
  // s away from that, so the third wins. Comparing words per second directly would favour the 12 s
  // take instead (0.83 against 6.67), so the score is not that plain difference. A take with 400
  // frames or more counts as capped and loses even to an uncapped one of 20 s.
  const std::vector<Case> cases{
      {"first plausible", {take(3.0f, 40, 0.1f), take(3.0f, 40, 0.2f), take(3.0f, 40, 0.3f)}, 1, 0.1f},
      {"too fast, then plausible", {take(1.6f, 40, 0.1f), take(2.0f, 40, 0.2f), take(3.0f, 40, 0.3f)}, 2, 0.2f},
      {"too slow, then plausible", {take(9.9f, 40, 0.1f), take(3.0f, 40, 0.2f), take(3.0f, 40, 0.3f)}, 2, 0.2f},
      {"capped, whatever its length", {take(3.0f, 400, 0.1f), take(3.0f, 40, 0.2f), take(3.0f, 40, 0.3f)}, 2, 0.2f},
      {"uncapped beats capped despite the score",
       {take(3.0f, 400, 0.1f), take(3.0f, 401, 0.2f), take(20.0f, 40, 0.3f)},
       3,
       0.3f},
      {"nearest to 3.3 words a second", {take(1.0f, 40, 0.1f), take(12.0f, 40, 0.2f), take(1.5f, 40, 0.3f)}, 3, 0.3f},
      {"a tie keeps the earlier", {take(1.0f, 40, 0.1f), take(1.0f, 40, 0.2f), take(1.0f, 40, 0.3f)}, 3, 0.1f},
  };
  for (const auto& c : cases) {
    script.calls.clear();
    // at() throws for a seed beyond the three listed takes, so a fourth attempt could not go
    // unnoticed.
    script.take = [&](const std::string&, std::uint64_t seed) { return c.takes.at(seed); };
    const auto audio = say(ten);
    ASSERT_TRUE(audio) << c.what << ": " << audio.error();
    EXPECT_EQ(script.calls.size(), c.sessions) << c.what;
    for (std::size_t i = 0; i < script.calls.size(); ++i) EXPECT_EQ(script.calls[i].settings.seed, i) << c.what;
    ASSERT_FALSE(audio->samples.empty()) << c.what;
    // Every level here is under the peak limit, so the first sample identifies the chosen take
    // exactly.
    EXPECT_EQ(audio->samples.front(), c.chosen_level) << c.what;
  }
}

TEST_F(KorvexSynthesis, FewWordsAreNeverTooFast) {
  // Under five words a short take is fine; a long one is still too slow.
  script.take = [](const std::string&, std::uint64_t seed) {
    // One word in 0.1 s is ten words a second, above the limit of six that longer texts must meet.
    // Rejecting it would open a second session.
    return seed == 0 ? take(0.1f, 40, 0.5f) : take(3.0f, 40, 0.9f);
  };
  ASSERT_TRUE(say("Yes."));
  EXPECT_EQ(script.calls.size(), 1u);
}

TEST_F(KorvexSynthesis, LimitsThePeak) {
  script.take = [](const std::string&, std::uint64_t) { return take(3.0f, 40, 1.2f); };
  auto audio = say("Hello there, how are you?");
  ASSERT_TRUE(audio);
  // The whole take is scaled by 0.97/1.2. The product may round, hence the tolerant comparison;
  // the quieter take below must come back unchanged and is compared exactly.
  EXPECT_FLOAT_EQ(audio->samples[0], 1.2f * (0.97f / 1.2f));
  script.take = [](const std::string&, std::uint64_t) { return take(3.0f, 40, -0.9f); };
  audio = say("Hello there, how are you?");
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->samples[0], -0.9f);
}

TEST_F(KorvexSynthesis, CancelledDuringTheSecondChunk) {
  int pulls = 0;
  bool wanted = true;
  script.on_chunk = [&] {
    // A session of 72000 samples gives 15 views, so pull 20 is the fifth view of the second
    // session.
    if (++pulls == 20) wanted = false;  // 15 views per 3 s chunk
  };
  script.take = [](const std::string&, std::uint64_t) { return take(3.0f, 40, 0.5f); };
  const auto audio = say(words(90), 0, [&] { return wanted; });
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error(), "Cancelled");
  EXPECT_EQ(script.calls.size(), 2u);
  // Getting the lock shows that the cancelled call let go of it. It is released again at once so
  // that the engine is not destroyed while locked.
  EXPECT_TRUE(engine.lock.try_lock());
  engine.lock.unlock();
}

// Slots that share one engine take turns through its lock: it is held from
// the creation of each session until the session is gone.
TEST_F(KorvexSynthesis, HoldsTheEngineLockWhileASessionRuns) {
  // Asked from another thread: the synthesis runs on this one.
  const auto held_elsewhere = [&] {
    // launch::async forces a separate thread, because try_lock from a thread that already owns a
    // plain mutex is undefined. get() waits for the answer, so the check finishes before the
    // synthesis goes on.
    return std::async(std::launch::async,
                      [&] {
                        if (!engine.lock.try_lock()) return true;
                        engine.lock.unlock();
                        return false;
                      })
        .get();
  };
  int checks = 0, free_checks = 0;
  const auto check = [&] {
    ++checks;
    // Adds one whenever the lock turns out to be free, so the total must stay at zero.
    free_checks += !held_elsewhere();
  };
  script.on_session_event = check;
  script.on_chunk = check;
  script.take = [](const std::string&, std::uint64_t seed) {
    // Five words need more than 5/6 = 0.83 s, so 0.5 s is rejected and 1 s accepted.
    return seed == 0 ? take(0.5f, 40, 0.5f) : take(1.0f, 40, 0.5f);
  };
  ASSERT_TRUE(say(words(5)));  // the first take is too fast: two sessions
  EXPECT_EQ(script.calls.size(), 2u);
  EXPECT_EQ(checks, 2 * 3 + 3 + 5);  // three events per session; 0.5 s and 1 s in views of 0.2 s
  EXPECT_EQ(free_checks, 0);
  EXPECT_FALSE(held_elsewhere());  // released at the end
}

TEST_F(KorvexSynthesis, EngineErrorsCarryTheirPrefix) {
  script.take = [](const std::string&, std::uint64_t) {
    Take failing;
    // This error comes out of new_session, before any session exists; start_error below lets
    // creation succeed and fails in start, which carries a different prefix.
    failing.new_error = "shape: voice width 16 does not match 32";
    return failing;
  };
  auto audio = say("Hello.");
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error(), "Korvex session failed: shape: voice width 16 does not match 32");

  script.take = [](const std::string&, std::uint64_t) {
    Take failing;
    failing.start_error = "invalid argument: empty input: the text produced no tokens";
    return failing;
  };
  audio = say("Hello.");
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error(),
            "Korvex could not read this text: invalid argument: empty input: the text produced no tokens");
  EXPECT_TRUE(engine.lock.try_lock());  // nothing left held
  engine.lock.unlock();
}

TEST_F(KorvexSynthesis, ReadsTheNormalisedText) {
  ASSERT_TRUE(say("It cost $5."));
  ASSERT_EQ(script.calls.size(), 1u);
  // Only the absence of the sign is required, so the exact wording of the spoken amount can change
  // without breaking this test.
  EXPECT_EQ(script.calls[0].text.find('$'), std::string::npos) << script.calls[0].text;
}

}  // namespace
