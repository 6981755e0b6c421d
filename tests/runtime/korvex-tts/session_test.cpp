// Synthesis sessions end to end on random-weight models.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#include "korvex-ops/ops.h"
#include "korvex-tts/engine.h"
#include "lm.h"
#include "model_writer.h"
#include "rope.h"
#include "session_state.h"

// Counts every allocation of the process, to show that steps allocate nothing.
// (GCC cannot see that these replacements pair malloc with free.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Shared by all threads, so allocations made by pool workers are counted as well. Relaxed order is
// enough for a plain tally.
std::atomic<std::uint64_t> g_allocations{0};
}
// Replaces the global operator for the whole test program; the default array form forwards here
// too. Over-aligned allocations and direct calls to malloc are not counted. A request for 0 bytes
// is raised to 1 because malloc(0) may return null, which would look like a failure.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both the plain and the sized delete
// have to hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace w = korvex::writer;
using korvex::SessionOptions;

// A model with the voice generated for it. The tests keep it alive for as long as the sessions
// they create from it.
struct Loaded {
  korvex::SpeechModelPtr model;
  korvex::VoiceLatents voice;
};

// Goes through the same readers as real files would: weights, tokenizer and voice are generated as
// bytes in memory and then parsed.
Loaded load(const w::ModelRecipe& recipe) {
  auto files = w::random_model(recipe);
  auto model = korvex::load_model(std::move(*korvex::read_safetensors(files.weights)),
                                  std::move(*korvex::load_tokenizer(files.tokenizer)));
  EXPECT_TRUE(model) << model.error().display();
  return {std::move(*model), *korvex::read_npy_voice(files.voice)};
}

// Built on first use and then shared by the tests. A test that needs other weights, such as a
// raised end-of-speech bias, loads its own model instead.
const Loaded& tiny() {
  static const Loaded m = load(w::tiny_model_recipe());
  return m;
}

const Loaded& pooled() {
  static const Loaded m = load(w::pooled_model_recipe());
  return m;
}

// Starts the text and drains the session to its end. With reuse given, that session is restarted
// and the options argument has no effect, since options are taken when a session is created.
std::vector<std::vector<float>> run(const Loaded& m, const SessionOptions& options, std::string_view text,
                                    korvex::SynthesisSession* reuse = nullptr) {
  korvex::SynthesisSession fresh;
  if (!reuse) {
    auto s = korvex::session_new(*m.model, m.voice, options);
    EXPECT_TRUE(s) << s.error().display();
    fresh = std::move(*s);
  }
  korvex::SynthesisSession& session = reuse ? *reuse : fresh;
  auto started = korvex::session_start(session, text);
  EXPECT_TRUE(started) << started.error().display();
  // Chunks are copied out, so they can still be compared after the session has moved on.
  std::vector<std::vector<float>> chunks;
  while (auto chunk = korvex::next_chunk(session)) chunks.emplace_back(chunk->begin(), chunk->end());
  return chunks;
}

// The remaining fields keep their defaults, the seed among them, so two calls with the same
// arguments describe the same stream.
SessionOptions options(std::uint64_t max_frames, std::uint64_t threads = 1) {
  SessionOptions o;
  o.max_frames = max_frames;
  o.threads = threads;
  return o;
}

TEST(Session, OptionErrors) {
  const auto& m = tiny();
  auto error = [&](SessionOptions o, const korvex::VoiceLatents& voice) {
    auto s = korvex::session_new(*m.model, voice, o);
    return s ? std::string("ok") : s.error().display();
  };
  // Four whole frames of width 15, so the width is the one thing wrong with this voice.
  korvex::VoiceLatents narrow{std::vector<float>(15 * 4, 0.0f), 15};
  EXPECT_EQ(error(options(5), narrow), "invalid argument: voice latents have width 15, the model expects 16");
  const struct {
    float temp, cfg;
    std::uint64_t max_frames;
    const char* message;
  } cases[] = {
      {0.0f, 2.0f, 5, "ok"},
      {-0.0f, 2.0f, 5, "ok"},
      {-0.5f, 2.0f, 5, "invalid argument: temp -0.5 must be finite and >= 0"},
      {NAN, 2.0f, 5, "invalid argument: temp NaN must be finite and >= 0"},
      {INFINITY, 2.0f, 5, "invalid argument: temp inf must be finite and >= 0"},
      {0.3f, INFINITY, 5, "invalid argument: cfg must be finite"},
      {0.3f, NAN, 5, "invalid argument: cfg must be finite"},
      {0.3f, 2.0f, 0, "invalid argument: max_frames must be at least 1"},
      {0.3f, 2.0f, UINT64_MAX,
       "invalid argument: max_frames 18446744073709551615 is too large: the KV cache would pass 4 GiB"},
      {0.3f, 2.0f, 1ull << 40,
       "invalid argument: max_frames 1099511627776 is too large: the KV cache would pass 4 GiB"},
  };
  // Negative zero passes because it compares equal to 0. UINT64_MAX frames would wrap once
  // anything is added to them, while 2^40 would not; both must end in the same refusal.
  for (const auto& c : cases) {
    SessionOptions o = options(c.max_frames);
    o.temp = c.temp;
    o.cfg = c.cfg;
    EXPECT_EQ(error(o, m.voice), c.message);
  }
  // The limit covers the whole prefix, which the voice shares with the text, so 2047 frames are
  // already too many.
  korvex::VoiceLatents long_voice{std::vector<float>(16 * 2047, 0.1f), 16};
  EXPECT_EQ(error(options(5), long_voice),
            "invalid argument: voice prompt of 2047 frames is longer than the limit of 2048 prefix rows");
}

TEST(Session, TextErrorsAndUnstarted) {
  const auto& m = tiny();
  auto s = korvex::session_new(*m.model, m.voice, options(3));
  ASSERT_TRUE(s);
  EXPECT_FALSE(korvex::next_chunk(*s));  // before any start
  // The second text mixes ASCII whitespace with the UTF-8 forms of U+2003 and U+3000, so blankness
  // cannot be judged on ASCII alone.
  for (const char* blank : {"", " \t\n\r \xE2\x80\x83\xE3\x80\x80"}) {
    auto r = korvex::session_start(*s, blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid argument: empty input: the text is blank");
  }
  EXPECT_FALSE(korvex::next_chunk(*s));
  // A prompt beyond the prefix limit is refused before anything changes.
  std::string long_text;
  // 2200 words in all. The numbers in the message depend on the tokenizer, so just its beginning
  // is compared below.
  for (int i = 0; i < 1100; ++i) long_text += "ab cd ";
  auto r = korvex::session_start(*s, long_text);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("invalid argument: text too long: ")) << r.error().display();
  EXPECT_FALSE(korvex::next_chunk(*s));
}

TEST(Session, AStartThatFailsLateLeavesTheSessionEnded) {
  const auto& m = tiny();
  auto s = korvex::session_new(*m.model, m.voice, options(4));
  // The session must be streaming before the failing start; otherwise the empty chunk afterwards
  // would prove no more than that nothing had been started.
  ASSERT_TRUE(korvex::session_start(*s, "First."));
  ASSERT_TRUE(korvex::next_chunk(*s));
  // A voice prompt broken after creation fails the start once the caches
  // are reset: the session must not stream from half-built state.
  s->state->voice_values.push_back(0.0f);
  auto r = korvex::session_start(*s, "Second.");
  ASSERT_FALSE(r);
  // The voice holds 192 values, 12 frames of 16, and the extra one makes 193.
  EXPECT_EQ(r.error().display(), "invalid argument: voice latents length 193 not a multiple of 16");
  EXPECT_FALSE(korvex::next_chunk(*s));
  // With the voice whole again the same session starts and streams, so a failed start does not
  // spoil it for good.
  s->state->voice_values.pop_back();
  ASSERT_TRUE(korvex::session_start(*s, "Second."));
  EXPECT_TRUE(korvex::next_chunk(*s));
}

TEST(Trunk, PrefillBuffersAreBounded) {
  korvex::LmConfig defaults;
  EXPECT_LT(*korvex::prefill_bytes(defaults, 0, korvex::kMaxPrefixRows), 1ull << 30);
  korvex::LmConfig many_heads = defaults;
  many_heads.d_model = 4096;
  many_heads.n_heads = 2048;  // head width 2: 2048 score tables of 2048 x 2048
  // 2048 x 2048 x 2048 is 2^33 scores, above the bound of 2^30 bytes even at one byte each.
  EXPECT_GT(*korvex::prefill_bytes(many_heads, 0, korvex::kMaxPrefixRows), 1ull << 30);
  // A total too large for 64 bits comes back empty and not as a small wrapped number that would
  // pass a size check.
  EXPECT_FALSE(korvex::prefill_bytes(defaults, UINT64_MAX, 2));
}

TEST(Session, ChunkSizesOfTheDefaultGeometry) {
  const auto chunks = run(pooled(), options(4), "Hello there.");
  // Four frames give five chunks. The first is 720 samples short and the zero tail supplies those
  // 720 at the end, so the sum stays 4 x 1920: 1200 + 3 x 1920 + 720 = 7680.
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[0].size(), 1200u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(chunks[i].size(), 1920u);
  EXPECT_EQ(chunks[4], std::vector<float>(720, 0.0f));
  // Silent output would have the right sizes too, so at least one finite, non-zero sample is
  // required.
  bool sound = false;
  for (float v : chunks[1]) sound |= v != 0.0f && std::isfinite(v);
  EXPECT_TRUE(sound);
}

TEST(Session, OneFrameAndRestart) {
  const auto& m = tiny();
  auto s = korvex::session_new(*m.model, m.voice, options(1));
  ASSERT_TRUE(s);
  const auto first = run(m, options(1), "Speak.", &*s);
  ASSERT_EQ(first.size(), 2u);
  // A frame of this model is 320 samples, of which 120 are held back for the tail. The two chunks
  // together make one frame, and the tail does not count as a frame.
  EXPECT_EQ(first[0].size(), 320u - 120u);
  EXPECT_EQ(first[1].size(), 120u);
  EXPECT_EQ(korvex::frames_emitted(*s), 1u);
  EXPECT_FALSE(korvex::next_chunk(*s));
  // Another text, then the first again: the same samples.
  run(m, options(1), "Something else entirely, longer than before.", &*s);
  // Anything left over from the longer text, in the caches, the random state or the decoder, would
  // change these samples.
  EXPECT_EQ(run(m, options(1), "Speak.", &*s), first);
}

TEST(Session, EndOfSpeech) {
  // Always above the threshold: the very first step ends the stream.
  auto recipe = w::tiny_model_recipe();
  recipe.eos_bias = 30.0f;
  const auto ends = load(recipe);
  auto s = korvex::session_new(*ends.model, ends.voice, options(10));
  ASSERT_TRUE(s);
  ASSERT_TRUE(korvex::session_start(*s, "Hi."));
  // Ending at the first step gives no zero tail either: the stream is empty from its first call.
  EXPECT_FALSE(korvex::next_chunk(*s));
  EXPECT_EQ(korvex::frames_emitted(*s), 0u);
  EXPECT_FALSE(korvex::next_chunk(*s));

  // Never: exactly max_frames steps, the zero tail, then none.
  auto never = run(tiny(), options(6), "Hi.");
  EXPECT_EQ(never.size(), 7u);

  // A later step: record the logits with the test's view of the session,
  // then set the threshold between the running maximum and a later logit.
  // Seeds are tried until one gives a logit above all earlier ones.
  const auto& m = tiny();
  SessionOptions o = options(12);
  // The step whose logit first rises above all earlier ones. 0 means that none has been found,
  // which is unambiguous because the search begins at step 1.
  std::size_t k = 0;
  std::vector<float> logits;
  for (o.seed = 0; o.seed < 50 && k == 0; ++o.seed) {
    // No logit passes an infinite threshold, so the probe is not cut short by end of speech.
    o.eos_threshold = INFINITY;
    auto probe = korvex::session_new(*m.model, m.voice, o);
    ASSERT_TRUE(korvex::session_start(*probe, "Hi."));
    logits.clear();
    const auto& weights = m.model->lm.weights;
    for (;;) {
      // Taken before the call that acts on it: logits[i] belongs to step i, and the logit of step
      // 0 comes from the state left by session_start.
      logits.push_back(korvex::ops::dot(weights.eos_weight, probe->state->hidden) + weights.eos_bias);
      if (!korvex::next_chunk(*probe) || logits.size() == 12) break;
    }
    float running = logits[0];
    for (std::size_t i = 1; i < logits.size() && k == 0; ++i) {
      if (logits[i] > running) k = i;
      running = std::max(running, logits[i]);
    }
  }
  // The loop increments the seed once more after the run that set k, so this steps back to the
  // seed of that run.
  --o.seed;
  ASSERT_GT(k, 0u) << "no rising logit in the probe runs";
  // The largest of the first k logits does not exceed itself, so steps 0 to k - 1 go on and step k
  // ends the speech. With logits 1, 0.5, 2 the search gives k = 2 and a threshold of 1: two chunks
  // of audio and the tail.
  o.eos_threshold = *std::max_element(logits.begin(), logits.begin() + k);
  auto chunks = run(m, o, "Hi.");
  ASSERT_EQ(chunks.size(), k + 1);  // k steps of audio, then the tail
  EXPECT_EQ(chunks.back(), std::vector<float>(120, 0.0f));
}

// The generator's fitted end-of-speech head ends the service's first attempt
// at its text after the frames asked for.
TEST(Session, FittedEndOfSpeechEndsAtTheFramesAskedFor) {
  for (std::uint64_t frames : {1u, 7u, 20u}) {
    auto recipe = w::tiny_model_recipe();
    recipe.speech_frames = frames;
    recipe.speech_text = "Ten short words make a sentence of a plausible length.";
    const auto m = load(recipe);
    // Default options on purpose: another seed or temperature would draw other noise and so lead
    // to other hidden states than this check is about.
    auto session = korvex::session_new(*m.model, m.voice, SessionOptions{});
    ASSERT_TRUE(session);
    ASSERT_TRUE(korvex::session_start(*session, recipe.speech_text));
    while (korvex::next_chunk(*session)) {
    }
    EXPECT_EQ(korvex::frames_emitted(*session), frames);
  }
}

TEST(Session, GuidanceStreams) {
  const auto& m = tiny();
  SessionOptions one = options(3);
  one.cfg = 1.0f;
  auto s1 = korvex::session_new(*m.model, m.voice, one);
  ASSERT_TRUE(s1);
  // Guidance of 1 leaves nothing of the second stream in the mix, so that stream is not run. The
  // hidden state is then the first stream's 32 values, unchanged.
  EXPECT_EQ(s1->state->stream_count, 1u);
  ASSERT_TRUE(korvex::session_start(*s1, "Hi."));
  EXPECT_EQ(s1->state->hidden,
            std::vector<float>(s1->state->stream_hidden.begin(), s1->state->stream_hidden.begin() + 32));

  SessionOptions zero = options(3);
  zero.cfg = 0.0f;
  auto s0 = korvex::session_new(*m.model, m.voice, zero);
  ASSERT_TRUE(s0);
  // Guidance of 0 still runs both streams, but the result is the second one alone, stored after
  // the first 32 values.
  EXPECT_EQ(s0->state->stream_count, 2u);
  ASSERT_TRUE(korvex::session_start(*s0, "Hi."));
  EXPECT_EQ(s0->state->hidden,
            std::vector<float>(s0->state->stream_hidden.begin() + 32, s0->state->stream_hidden.end()));
}

TEST(Session, NoiseAndTemperature) {
  const auto& m = tiny();
  SessionOptions cold = options(3);
  cold.temp = 0.0f;
  auto s = korvex::session_new(*m.model, m.voice, cold);
  ASSERT_TRUE(korvex::session_start(*s, "Hi."));
  ASSERT_TRUE(korvex::next_chunk(*s));
  // Temperature 0 must give exact zeros, not merely small values.
  EXPECT_EQ(s->state->noise, std::vector<float>(16, 0.0f));

  // Seeds 0, 1 and 2 draw different noise; the same seed the same noise.
  std::vector<std::vector<float>> draws;
  for (std::uint64_t seed : {0u, 1u, 2u, 0u}) {
    auto rng = korvex::ops::seed_rng(seed);
    std::vector<float> noise(16);
    korvex::draw_noise(rng, 0.3f, noise);
    draws.push_back(noise);
  }
  EXPECT_NE(draws[0], draws[1]);
  EXPECT_NE(draws[1], draws[2]);
  EXPECT_EQ(draws[0], draws[3]);
  // u1 = 0 has a finite radius: a state whose first output is below 2^40.
  std::array<std::uint64_t, 4> zero_state{0, 0, 0, 0};
  std::vector<float> noise(3);
  korvex::draw_noise(zero_state, 1.0f, noise);
  // A logarithm of 0 would make the radius infinite. The expected number is sqrt(-2 ln 2^-24),
  // about 5.768, so a draw of 0 counts as 2^-24; the angle is 0 and its cosine 1.
  EXPECT_EQ(noise[0], std::cos(0.0f) * 5.7681074f);

  // With zero noise the latent is the head's deterministic output: two
  // heads over the same hidden state agree.
  auto& st = *s->state;
  auto pool = korvex::current_pool(*m.model);
  std::vector<float> zeros(16, 0.0f), one(16), two(16);
  // Both calls share the session's workspace, so the second runs on whatever the first left in it.
  // Equal results show that no old scratch values leak into the output.
  korvex::latent_head(*m.model, st.workspace, *pool, st.hidden.data(), zeros.data(), one.data());
  korvex::latent_head(*m.model, st.workspace, *pool, st.hidden.data(), zeros.data(), two.data());
  EXPECT_EQ(one, two);
}

TEST(Session, BitIdenticalAcrossWorkersRunsAndRestarts) {
  for (const auto* m : {&pooled(), &tiny()}) {
    const auto reference = run(*m, options(6, 1), "The same words, spoken again.");
    // Thread counts go up, down and up again, so the result must not depend on which pool was used
    // before. The comparison is exact: one differing bit in any sample fails it.
    for (std::uint64_t threads : {2u, 4u, 1u, 4u}) {
      EXPECT_EQ(run(*m, options(6, threads), "The same words, spoken again."), reference) << threads;
    }
  }
  // A start in the middle of a sentence, with the next frame already under
  // way, begins the same sentence afresh.
  for (std::uint64_t threads : {1u, 4u}) {
    const auto& m = pooled();
    const auto reference = run(m, options(6, threads), "The same words, spoken again.");
    auto s = korvex::session_new(*m.model, m.voice, options(6, threads));
    ASSERT_TRUE(s);
    ASSERT_TRUE(korvex::session_start(*s, "Other words first."));
    // Three chunks in, the caches, the noise and the decoder are all part-way through another
    // text.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(korvex::next_chunk(*s));
    EXPECT_EQ(run(m, options(6, threads), "The same words, spoken again.", &*s), reference) << threads;
  }
  const auto odd = load(w::odd_model_recipe());
  const auto reference = run(odd, options(5, 1), "Odd widths.");
  EXPECT_EQ(run(odd, options(5, 3), "Odd widths."), reference);
  // The 512-bit products, where the processor has them, give the bits of
  // the 256-bit ones.
  for (const auto* m : {&pooled(), &odd}) {
    const auto wide = run(*m, options(6, 2), "The same words, spoken again.");
    // The feature limit holds for the whole process, so it is lifted again before anything else
    // runs. On a processor without AVX-512 both runs use the same kernels and the comparison holds
    // trivially.
    korvex::ops::limit_features(korvex::ops::kAllFeatures & ~korvex::ops::kAvx512);
    const auto narrow = run(*m, options(6, 2), "The same words, spoken again.");
    korvex::ops::limit_features(korvex::ops::kAllFeatures);
    EXPECT_EQ(wide, narrow);
  }
  // The scalar kernels give a valid stream too (not the same bits).
  korvex::ops::limit_features(0);
  const auto scalar = run(odd, options(5, 1), "Odd widths.");
  // Restored before the assertions below, because a failed ASSERT leaves the test at once and
  // would keep later tests on the scalar kernels.
  korvex::ops::limit_features(korvex::ops::kAllFeatures);
  ASSERT_EQ(scalar.size(), reference.size());
  for (std::size_t i = 0; i < scalar.size(); ++i) {
    ASSERT_EQ(scalar[i].size(), reference[i].size());
    // Scalar and vector kernels round in a different order, hence a tolerance instead of equality.
    for (std::size_t j = 0; j < scalar[i].size(); ++j) EXPECT_NEAR(scalar[i][j], reference[i][j], 1e-3);
  }
}

TEST(Trunk, PrefillThenStepEqualsOnePrefill) {
  for (const auto* m : {&tiny(), &pooled()}) {
    const korvex::SpeechModel& model = *m->model;
    const std::size_t d = model.config.lm.d_model;
    auto pool = korvex::current_pool(model);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> rows(3 * d);
    for (float& v : rows) v = dist(rng);

    auto whole = korvex::stream_kv_new(model.config.lm, 8);
    auto ws = korvex::lm_workspace_new(model.config.lm, 1, 8);
    // Prefill overwrites its input with the output rows, so it works on a copy; the original rows
    // are needed again below.
    std::vector<float> all = rows;
    ASSERT_TRUE(korvex::lm_prefill(model, all, 3, whole, ws, *pool));
    EXPECT_EQ(whole.position, 3u);
    for (const auto& layer : whole.layers) EXPECT_EQ(layer.filled, 3u);

    std::vector<korvex::StreamKv> split;
    split.push_back(korvex::stream_kv_new(model.config.lm, 8));
    auto ws2 = korvex::lm_workspace_new(model.config.lm, 1, 8);
    std::vector<float> first(rows.begin(), rows.begin() + 2 * d), last(rows.begin() + 2 * d, rows.end());
    ASSERT_TRUE(korvex::lm_prefill(model, first, 2, split[0], ws2, *pool));
    // The step also works in place: last goes in as the third input row and comes out as its
    // output, which must match the third row of the single prefill bit for bit.
    korvex::trunk_step(model, split, ws2, *pool, last.data(), 1);
    EXPECT_EQ(split[0].position, 3u);
    EXPECT_EQ(std::vector<float>(all.begin() + 2 * d, all.end()), last);
    // The three positions of every head (capacity 8, head-major).
    const std::size_t w = model.lm.head_width;
    const auto filled = [&](const std::unique_ptr<float[]>& cache) {
      std::vector<float> out;
      // Each head owns 8 rows of w floats, so head h starts at h * 8 * w. The first 3 rows are
      // compared; the other 5 were not written by either path and are left out.
      for (std::size_t h = 0; h < d / w; ++h) out.insert(out.end(), &cache[h * 8 * w], &cache[h * 8 * w + 3 * w]);
      return out;
    };
    for (std::size_t l = 0; l < whole.layers.size(); ++l) {
      EXPECT_EQ(filled(whole.layers[l].keys), filled(split[0].layers[l].keys));
      EXPECT_EQ(filled(whole.layers[l].values), filled(split[0].layers[l].values));
    }
    // A following step appends at position 3.
    korvex::trunk_step(model, split, ws2, *pool, last.data(), 1);
    EXPECT_EQ(split[0].position, 4u);
    EXPECT_EQ(split[0].layers[0].filled, 4u);

    // Overflow is refused without changing a counter.
    auto small = korvex::stream_kv_new(model.config.lm, 2);
    std::vector<float> three = rows;
    auto r = korvex::lm_prefill(model, three, 3, small, ws, *pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid argument: KV cache overflow: 3 > 2");
    EXPECT_EQ(small.position, 0u);
    EXPECT_EQ(small.layers[0].filled, 0u);
    // One row fits the cache, so the length of d + 1 values is the one thing wrong.
    std::vector<float> wrong(d + 1);
    EXPECT_EQ(korvex::lm_prefill(model, wrong, 1, small, ws, *pool).error().message,
              "prefill: empty or mis-sized input");
  }
}

TEST(Trunk, FirstRowAttendsToItselfAndRopeAtZero) {
  std::vector<float> sin(4), cos(4);
  // At position 0 every angle is 0, with sine 0 and cosine 1, so the rotation must return its
  // input exactly.
  korvex::rope_angles(std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f}, 0, sin, cos);
  std::vector<float> x{1, 2, 3, 4, 5, 6, 7, 8};
  const auto before = x;
  korvex::rope_rotate(x, 8, sin, cos);
  EXPECT_EQ(x, before);
  korvex::rope_angles(std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f}, 1, sin, cos);
  korvex::rope_rotate(x, 8, sin, cos);
  // Position 1 turns the first pair by 1 radian. The pair is two neighbouring values, x[0] and
  // x[1]: (1, 2) becomes about (-1.143, 1.922).
  EXPECT_FLOAT_EQ(x[0], 1 * std::cos(1.0f) - 2 * std::sin(1.0f));
  EXPECT_FLOAT_EQ(x[1], 2 * std::cos(1.0f) + 1 * std::sin(1.0f));
}

TEST(Session, StepsAllocateNothing) {
  for (const auto* m : {&tiny(), &pooled()}) {
    // Two threads, so the pool's path is measured along with the caller's. Creating and starting
    // the session and the first chunk may allocate; counting begins after them.
    auto s = korvex::session_new(*m->model, m->voice, options(6, 2));
    ASSERT_TRUE(korvex::session_start(*s, "Counting allocations."));
    ASSERT_TRUE(korvex::next_chunk(*s));
    for (;;) {
      const std::uint64_t before = g_allocations.load();
      // Keeps just the flag, since copying the chunk would itself allocate. The check comes before
      // the break, so the tail and the final empty call are measured too.
      const bool more = korvex::next_chunk(*s).has_value();
      EXPECT_EQ(g_allocations.load(), before);
      if (!more) break;
    }
  }
}

}  // namespace
