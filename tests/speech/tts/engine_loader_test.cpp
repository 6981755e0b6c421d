// The engine loader and the speech-runtime path of synthesis over a fake
// sherpa-onnx runtime that records what it is handed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engines.h"
#include "speech_harness.h"
#include "test_support/fake_runtime.h"

namespace tts_test {

using namespace test_support;  // the fake runtime and its back ends
namespace {

using tts::TtsModel;

// Tests start and end without the runtime's environment settings.
void clear_runtime_environment() {
  // Both variables are read when an engine is created, so a value left in the shell that runs the
  // tests, or by an earlier test, would change the thread and provider fields compared below.
  unsetenv("OVREL_TTS_NUM_THREADS");
  unsetenv("OVREL_TTS_PROVIDER");
}

// Every field of a configuration before the model's own: texts null, numbers
// 0 except these.
ConfigFields default_fields() {
  // Flattening a zeroed configuration supplies the full set of keys. Comparing whole maps then
  // also fails when the loader sets a field that no test mentions.
  ConfigFields fields = config_fields(SherpaOnnxOfflineTtsConfig{});
  fields["model.vits.noise_scale"] = "0.667";
  fields["model.vits.noise_scale_w"] = "0.8";
  fields["model.vits.length_scale"] = "1";
  fields["model.matcha.noise_scale"] = "1";
  fields["model.matcha.length_scale"] = "1";
  fields["model.kokoro.length_scale"] = "1";
  fields["model.kitten.length_scale"] = "1";
  // These two are the results with the environment unset, so they hold only after
  // clear_runtime_environment has run.
  fields["model.num_threads"] = "4";
  fields["model.provider"] = "cpu";
  fields["max_num_sentences"] = "1";
  fields["silence_scale"] = "0.2";
  return fields;
}

// Gives each test its own temporary folder, fake back ends and loader. Nothing a loader keeps,
// such as an opened runtime or a shared engine, can pass from one test to the next.
class EngineLoader : public testing::Test {
 protected:
  void SetUp() override { clear_runtime_environment(); }
  void TearDown() override { clear_runtime_environment(); }

  // Kitten needs real files on disk, because the loader looks for a model file and reads the
  // lexicon before it opens the runtime.
  fs::path kitten_folder() {
    const auto folder = root.path() / "kitten";
    install_tiny_kitten(folder);
    return folder;
  }
  // The folder stays empty. Supertonic loading only hands paths to the runtime, and the fake
  // accepts them without files behind them. Calling this twice in one test is fine, since
  // create_directories accepts an existing folder.
  fs::path supertonic_folder() {
    const auto folder = root.path() / "supertonic";
    fs::create_directories(folder);
    return folder;
  }
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
  // with its message and null is returned. Callers that go on to use the engine rely on it not
  // being null.
  std::unique_ptr<tts::LoadedEngine> load(TtsModel model, const fs::path& folder) {
    auto engine = loader->load(model, folder);
    if (!engine) ADD_FAILURE() << engine.error();
    return engine ? std::move(*engine) : nullptr;
  }
  // An unexpected success gives "(loaded)", which then shows up as a readable mismatch against the
  // expected message. The engine loaded in that case is destroyed on return.
  std::string load_error(TtsModel model, const fs::path& folder) {
    auto engine = loader->load(model, folder);
    return engine ? "(loaded)" : engine.error();
  }

  TempDir root;
  FakeBackends fakes;
  // Must stay declared after `fakes`: members are initialised in declaration order, and this
  // initialiser calls fakes.backends().
  std::shared_ptr<tts::EngineLoader> loader = tts::new_engine_loader(fakes.backends());
};

// Only the three kitten paths differ from the defaults. A path written to another model's section
// would fail the comparison as surely as a missing one.
TEST_F(EngineLoader, KittenConfigurationHasEveryField) {
  const auto folder = kitten_folder();
  ASSERT_TRUE(load(TtsModel::KittenMiniEnV08, folder));
  ASSERT_EQ(fakes.runtime->creations().size(), 1u);
  ConfigFields expected = default_fields();
  expected["model.kitten.model"] = (folder / "model.onnx").string();
  expected["model.kitten.voices"] = (folder / "voices.bin").string();
  expected["model.kitten.tokens"] = (folder / "tokens.txt").string();
  EXPECT_EQ(fakes.runtime->creations()[0], expected);
}

// The folder is empty, so this also shows that the seven paths are built from fixed names and not
// from what is found on disk.
TEST_F(EngineLoader, SupertonicConfigurationHasEveryField) {
  const auto folder = supertonic_folder();
  ASSERT_TRUE(load(TtsModel::Supertonic3Int8, folder));
  ASSERT_EQ(fakes.runtime->creations().size(), 1u);
  ConfigFields expected = default_fields();
  expected["model.supertonic.duration_predictor"] = (folder / "duration_predictor.int8.onnx").string();
  expected["model.supertonic.text_encoder"] = (folder / "text_encoder.int8.onnx").string();
  expected["model.supertonic.vector_estimator"] = (folder / "vector_estimator.int8.onnx").string();
  expected["model.supertonic.vocoder"] = (folder / "vocoder.int8.onnx").string();
  expected["model.supertonic.tts_json"] = (folder / "tts.json").string();
  expected["model.supertonic.unicode_indexer"] = (folder / "unicode_indexer.bin").string();
  expected["model.supertonic.voice_style"] = (folder / "voice.bin").string();
  EXPECT_EQ(fakes.runtime->creations()[0], expected);
}

TEST_F(EngineLoader, ThreadsAndProviderComeFromTheEnvironment) {
  struct Case {
    const char* value;
    std::int32_t threads;
  };
  // One leading plus and leading zeros are accepted, so "+8" and "08" both give 8. Spaces, words,
  // a second plus, 0, 9, negative numbers and a value too large for 64 bits all fall back to 4
  // instead of being clamped: "9" gives 4, not 8.
  for (const Case& c :
       {Case{nullptr, 4}, Case{"", 4}, Case{"0", 4}, Case{"9", 4}, Case{"four", 4}, Case{" 4", 4}, Case{"4 ", 4},
        Case{"-1", 4}, Case{"+8", 8}, Case{"1", 1}, Case{"08", 8}, Case{"++2", 4}, Case{"99999999999999999999", 4}}) {
    EXPECT_EQ(tts::runtime_thread_count(c.value), c.threads) << (c.value ? c.value : "(unset)");
  }
  struct Provider {
    const char* value;
    const char* provider;
  };
  // "xnnpack" and "nnapi" pass through, while "cuda" falls back to "cpu". "CPU" and " cpu" also
  // end as "cpu", the same answer the fallback gives.
  for (const Provider& c : {Provider{nullptr, "cpu"}, Provider{"CPU", "cpu"}, Provider{"xnnpack", "xnnpack"},
                            Provider{"nnapi", "nnapi"}, Provider{"cuda", "cpu"}, Provider{" cpu", "cpu"}}) {
    EXPECT_EQ(tts::runtime_provider(c.value), c.provider) << (c.value ? c.value : "(unset)");
  }

  // Read again at every creation.
  setenv("OVREL_TTS_NUM_THREADS", "+8", 1);
  setenv("OVREL_TTS_PROVIDER", "xnnpack", 1);
  ASSERT_TRUE(load(TtsModel::Supertonic3Int8, supertonic_folder()));
  // The same loader is used with changed settings. Had it kept the values of the first load, the
  // second creation would still show 8 threads and xnnpack.
  setenv("OVREL_TTS_NUM_THREADS", "2", 1);
  setenv("OVREL_TTS_PROVIDER", "CPU", 1);
  ASSERT_TRUE(load(TtsModel::Supertonic3Int8, supertonic_folder()));
  const auto creations = fakes.runtime->creations();
  ASSERT_EQ(creations.size(), 2u);
  EXPECT_EQ(creations[0].at("model.num_threads"), "8");
  EXPECT_EQ(creations[0].at("model.provider"), "xnnpack");
  EXPECT_EQ(creations[1].at("model.num_threads"), "2");
  EXPECT_EQ(creations[1].at("model.provider"), "cpu");
}

TEST_F(EngineLoader, KittenPrefersTheHalfPrecisionModelFile) {
  const auto folder = kitten_folder();
  // The folder already holds model.onnx, so both files are present and the test is about which one
  // wins, not about which one exists.
  std::ofstream(folder / "model.fp16.onnx") << "half";
  ASSERT_TRUE(load(TtsModel::KittenMiniEnV08, folder));
  EXPECT_EQ(fakes.runtime->creations().at(0).at("model.kitten.model"), (folder / "model.fp16.onnx").string());
}

TEST_F(EngineLoader, LoadFailuresCarryTheirMessages) {
  auto folder = kitten_folder();
  // With no model.fp16.onnx in the folder either, no usable model file is left. The message names
  // model.onnx alone.
  fs::remove(folder / "model.onnx");
  EXPECT_EQ(load_error(TtsModel::KittenMiniEnV08, folder), "Missing kitten model file (model.onnx)");
  // Puts the model file back, so that the lexicon removed next is the only thing wrong.
  install_tiny_kitten(folder);
  fs::remove(folder / "lexicon.txt");
  // rfind with position 0 matches only at the start, so this is a prefix test. The detail after
  // the colon is left open.
  EXPECT_EQ(load_error(TtsModel::KittenMiniEnV08, folder).rfind("Failed to read Kitten lexicon: ", 0), 0u);
  EXPECT_EQ(fakes.runtime_opens, 0);  // nothing reached the runtime

  install_tiny_kitten(folder);
  // The files are complete from here on, so the failure comes from the runtime's own create call.
  // The message carries the enumerator's spelling, KittenMiniEnV08, not the id
  // kitten_mini_en_v0_8.
  fakes.runtime->refuse_create = true;
  EXPECT_EQ(load_error(TtsModel::KittenMiniEnV08, folder), "Failed to create KittenMiniEnV08 TTS engine");
  EXPECT_EQ(load_error(TtsModel::Supertonic3Int8, supertonic_folder()), "Failed to create Supertonic3Int8 TTS engine");
}

TEST_F(EngineLoader, ARuntimeThatDoesNotOpenIsTriedAgain) {
  // Makes opening the runtime itself fail, a step before any engine is created. The loader must
  // pass the text on unchanged and must not remember the failure.
  fakes.runtime_error = "Failed to load the speech runtime /x.so: missing";
  EXPECT_EQ(load_error(TtsModel::Supertonic3Int8, supertonic_folder()),
            "Failed to load the speech runtime /x.so: missing");
  fakes.runtime_error.reset();
  EXPECT_TRUE(load(TtsModel::Supertonic3Int8, supertonic_folder()));
  EXPECT_TRUE(load(TtsModel::KittenMiniEnV08, kitten_folder()));
  // The failed attempt counts as one open and the Supertonic load after it as the second. The
  // Kitten load adds none, because one open runtime serves both models.
  EXPECT_EQ(fakes.runtime_opens, 2);  // kept once open
}

TEST_F(EngineLoader, DroppingAnEngineDestroysItsRuntimeObject) {
  auto engine = load(TtsModel::KittenMiniEnV08, kitten_folder());
  // Establishes that the engine was counted at all; without this, the 0 after the reset would
  // prove nothing.
  EXPECT_EQ(fakes.runtime->live_engines(), 1);
  engine.reset();
  EXPECT_EQ(fakes.runtime->live_engines(), 0);
}

// Slots are separate owners, yet Korvex loads of the same folder must end in one build. The
// sharing is done by the loader, so it works only between slots that use the same loader.
TEST_F(EngineLoader, SlotsLoadingOneKorvexFolderShareOneEngine) {
  const auto folder = root.path() / "korvex";
  // The korvex folder is never created: the fake back end builds without reading it, and only the
  // path tells engines apart.
  std::unique_ptr<tts::LoadedEngine> slot0, slot2;
  ASSERT_TRUE(tts::ensure_engine_loaded(slot0, TtsModel::KorvexEn35m, folder, *loader));
  ASSERT_TRUE(tts::ensure_engine_loaded(slot2, TtsModel::KorvexEn35m, folder, *loader));
  EXPECT_EQ(fakes.korvex_builds, 1);
  // Another folder is another engine.
  std::unique_ptr<tts::LoadedEngine> other;
  // The same model under a different path must not be given the shared engine, so the folder is
  // part of what identifies it.
  ASSERT_TRUE(tts::ensure_engine_loaded(other, TtsModel::KorvexEn35m, root.path() / "elsewhere", *loader));
  EXPECT_EQ(fakes.korvex_builds, 2);
  // Once no slot holds it, the next load builds it again.
  slot0.reset();
  // Both slots have to let go before the shared engine can end. If the loader itself kept it
  // alive, the load below would find it and the build count would stay at 2.
  slot2.reset();
  other.reset();
  ASSERT_TRUE(tts::ensure_engine_loaded(slot0, TtsModel::KorvexEn35m, folder, *loader));
  EXPECT_EQ(fakes.korvex_builds, 3);
}

TEST_F(EngineLoader, TheModelASlotHoldsIsNotReadAgain) {
  const auto folder = kitten_folder();
  std::unique_ptr<tts::LoadedEngine> slot;
  ASSERT_TRUE(tts::ensure_engine_loaded(slot, TtsModel::KittenMiniEnV08, folder, *loader));
  // Kept only to compare identity after the second call; the slot remains the owner.
  const tts::LoadedEngine* loaded = slot.get();
  // With the files gone, a real reload would fail with the missing model message. Success below
  // therefore means the slot was left as it was.
  fs::remove_all(folder);
  const auto again = tts::ensure_engine_loaded(slot, TtsModel::KittenMiniEnV08, folder, *loader);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(slot.get(), loaded);
  EXPECT_EQ(fakes.runtime->creations().size(), 1u);
  // Synthesis works with the folder deleted, so the loaded engine does not go back to its files.
  EXPECT_TRUE(slot->synthesize("Still here.", 0, {}));
}

TEST_F(EngineLoader, AFailedLoadKeepsThePreviousEngine) {
  std::unique_ptr<tts::LoadedEngine> slot;
  ASSERT_TRUE(tts::ensure_engine_loaded(slot, TtsModel::Supertonic3Int8, supertonic_folder(), *loader));
  // The address is compared after the failed load, which tells keeping the old engine apart from
  // dropping it and loading an equal one.
  const tts::LoadedEngine* before = slot.get();
  fakes.korvex_error = "Failed to load the Korvex voice: format: damaged tokenizer";
  // Asks for a different model, so the slot's engine cannot simply be reused and a real load is
  // attempted. The slot may be replaced only once that load has succeeded.
  const auto loaded = tts::ensure_engine_loaded(slot, TtsModel::KorvexEn35m, root.path() / "korvex", *loader);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Failed to load the Korvex voice: format: damaged tokenizer");
  EXPECT_EQ(slot.get(), before);
  EXPECT_TRUE(slot->synthesize("Still here.", 0, {}));
  EXPECT_EQ(fakes.runtime->creations().size(), 1u);  // no reload of the old model
}

// Adds nothing to the fixture; it only groups the synthesis tests under a suite name of their own.
class RuntimeSynthesis : public EngineLoader {};

// Kitten text becomes phoneme tokens before it reaches the runtime. All sentences travel in one
// call, as a single flat token list plus a list of sentence lengths.
TEST_F(RuntimeSynthesis, KittenHandsOverTheFlattenedTokensOfEveryPiece) {
  auto engine = load(TtsModel::KittenMiniEnV08, kitten_folder());
  const auto audio = engine->synthesize("Hello world, well known three two forty friends. Hello world again.", 5, {});
  ASSERT_TRUE(audio) << audio.error();
  // 12000 samples at 24000 per second is half a second of sound, the answer the fake gives unless
  // a test changes it.
  EXPECT_EQ(audio->samples.size(), 12000u);
  EXPECT_EQ(audio->sample_rate, 24000u);
  ASSERT_EQ(fakes.runtime->generations().size(), 1u);
  const GenerateCall call = fakes.runtime->generations()[0];
  // The text is empty because the tokens replace it; Supertonic does the reverse and sends text
  // without tokens.
  EXPECT_EQ(call.text, "");
  EXPECT_EQ(call.sid, 5);
  EXPECT_EQ(call.silence_scale, 0.2f);
  EXPECT_EQ(call.speed, 1.0f);
  EXPECT_EQ(call.num_steps, 5);
  EXPECT_EQ(call.extra, "{}");
  // Unused pointers must be null and their lengths zero, so the runtime sees no reference voice
  // and no second form of phonemes.
  EXPECT_FALSE(call.reference_audio || call.reference_text || call.phoneme_codepoints);
  EXPECT_EQ(call.reference_audio_len, 0);
  EXPECT_EQ(call.reference_sample_rate, 0);
  EXPECT_EQ(call.phoneme_sentences, 0);
  // An empty check installs no callback at all, rather than one that always agrees.
  EXPECT_FALSE(call.callback);
  // The length mark is a token of its own, and no space token follows the comma. The full stop
  // closes the sentence as its last token.
  const std::vector<std::string> first{"h", "ə", "l", "o", "ʊ", " ", "w", "ɜ", "ː", "l", "d", ",", "w", "ɛ", "l",
                                       " ", "n", "o", "ʊ", "n", " ", "θ", "ɹ", "i", "ː", " ", "t", "u", "ː", " ",
                                       "f", "ɔ", "ː", "ɹ", "t", "i", " ", "f", "ɹ", "ɪ", "ɛ", "n", "d", "s", "."};
  const std::vector<std::string> second{"h", "ə", "l", "o", "ʊ", " ", "w", "ɜ", "ː",
                                        "l", "d", " ", "æ", "ɡ", "æ", "ɪ", "n", "."};
  std::vector<std::string> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(call.tokens_num_sentences, 2);
  // The lengths are 45 and 18, so the flat list holds 63 tokens and the second sentence starts at
  // index 45. A wrong length would move tokens across the sentence boundary.
  EXPECT_EQ(call.tokens_lens, (std::vector<std::int32_t>{static_cast<std::int32_t>(first.size()),
                                                         static_cast<std::int32_t>(second.size())}));
  EXPECT_EQ(call.tokens, both);
  // The runtime's audio object is already released while `audio` is still in use, so the samples
  // must have been copied out first.
  EXPECT_EQ(fakes.runtime->live_audio(), 0);
}

TEST_F(RuntimeSynthesis, KittenWithNothingToSayNeverReachesTheRuntime) {
  auto engine = load(TtsModel::KittenMiniEnV08, kitten_folder());
  // Punctuation alone, Greek letters and an empty text all leave nothing to pronounce. They must
  // fail with a message of their own instead of sending an empty token list.
  for (const char* text : {"***", "\u03c9\u03c8", ""}) {
    const auto audio = engine->synthesize(text, 1, {});
    ASSERT_FALSE(audio) << text;
    EXPECT_EQ(audio.error(), "Nothing to read aloud in this text");
  }
  EXPECT_TRUE(fakes.runtime->generations().empty());
}

TEST_F(RuntimeSynthesis, SupertonicHandsOverTheTextUnchanged) {
  auto engine = load(TtsModel::Supertonic3Int8, supertonic_folder());
  ASSERT_TRUE(engine->synthesize("It costs $5 (about)", 4, {}));
  // The explicit length of 11 is needed because the text contains a zero byte; built from the bare
  // literal, the string would end after "Nul". The zero byte is dropped and the rest kept, so 10
  // characters arrive.
  ASSERT_TRUE(engine->synthesize(std::string("Nul\0 inside", 11), 0, {}));
  const auto calls = fakes.runtime->generations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, "It costs $5 (about)");
  EXPECT_EQ(calls[0].sid, 4);
  // The step count depends on the model: 8 here against 5 for Kitten. The language setting in
  // `extra` is likewise sent for Supertonic, while Kitten sends an empty object.
  EXPECT_EQ(calls[0].num_steps, 8);
  EXPECT_EQ(calls[0].extra, R"({"lang":"en"})");
  EXPECT_EQ(calls[0].silence_scale, 0.2f);
  EXPECT_EQ(calls[0].speed, 1.0f);
  EXPECT_TRUE(calls[0].tokens.empty());
  EXPECT_EQ(calls[0].tokens_num_sentences, 0);
  EXPECT_EQ(calls[1].text, "Nul inside");  // U+0000 cannot cross as a C string
}

TEST_F(RuntimeSynthesis, BadResultsAreFailuresAndAlwaysReleased) {
  auto engine = load(TtsModel::Supertonic3Int8, supertonic_folder());
  struct Case {
    FakeRuntime::Answer answer;
    const char* message;
  };
  // Only the first flag yields the synthesis message. The second flag, a sample count of 0 or
  // below, and a sample rate of 0 are all reported as invalid audio.
  const std::vector<Case> cases{
      {{true, false, 100, 24000}, "Failed to synthesize audio"},
      {{false, true, 100, 24000}, "TTS returned invalid audio"},
      {{false, false, 0, 24000}, "TTS returned invalid audio"},
      {{false, false, -5, 24000}, "TTS returned invalid audio"},
      {{false, false, 100, 0}, "TTS returned invalid audio"},
  };
  for (const auto& c : cases) {
    // One engine serves all the cases, so a bad answer must not stop it from being asked again.
    fakes.runtime->answer = c.answer;
    const auto audio = engine->synthesize("Hello.", 0, {});
    ASSERT_FALSE(audio) << c.message;
    EXPECT_EQ(audio.error(), c.message);
    // Checked within the loop, so a leak is tied to the case that caused it. A result rejected as
    // invalid still has to be given back to the runtime.
    EXPECT_EQ(fakes.runtime->live_audio(), 0);
  }
}

TEST_F(RuntimeSynthesis, TheProgressCallbackAsksTheCheckAndNeverThrows) {
  auto engine = load(TtsModel::Supertonic3Int8, supertonic_folder());
  int asked = 0;
  // The check always agrees and counts its calls. The fake calls back twice per generation, which
  // gives two answers of 1 and leaves `asked` at 2.
  ASSERT_TRUE(engine->synthesize("Wanted.", 0, [&] { return ++asked > 0; }));
  // Refusing only tells the runtime to stop. The call still succeeds, because the fake returns
  // good audio anyway.
  ASSERT_TRUE(engine->synthesize("Unwanted.", 0, [] { return false; }));
  // What the runtime answers after a stop is answered as it is.
  ASSERT_TRUE(engine->synthesize("Broken check.", 0, []() -> bool { throw std::runtime_error("check failed"); }));
  const auto calls = fakes.runtime->generations();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].callback);
  EXPECT_EQ(calls[0].callback_answers, (std::vector<std::int32_t>{1, 1}));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(calls[1].callback_answers, (std::vector<std::int32_t>{0, 0}));
  // The exception is turned into the answer 0, the same as a refusal. It must not leave the
  // callback, since its caller is a C interface that cannot pass exceptions on.
  EXPECT_EQ(calls[2].callback_answers, (std::vector<std::int32_t>{0, 0}));
}

}  // namespace
}  // namespace tts_test
