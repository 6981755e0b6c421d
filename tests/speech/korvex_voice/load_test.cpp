// Loading a Korvex model folder into the engine, and one sentence through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "korvex_voice.h"
#include "test_support/korvex_model.h"

namespace {

namespace fs = std::filesystem;

class KorvexLoad : public testing::Test {
 protected:
  // mkdtemp replaces the trailing X characters inside the buffer it is given, so the path is built
  // as a mutable string and copied to folder only after the call. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovrel-korvex-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    folder = pattern;
    test_support::write_korvex_model(folder, korvex::writer::tiny_model_recipe());
  }
  void TearDown() override { fs::remove_all(folder); }

  // Success comes back as text too, so a load that wrongly succeeds shows up as "(loaded)" in the
  // failed comparison.
  std::string load_error() {
    auto engine = tts::load_korvex_voice(folder);
    return engine ? "(loaded)" : engine.error();
  }

  fs::path folder;
};

TEST_F(KorvexLoad, LoadsTheModelAndBothVoices) {
  auto engine = tts::load_korvex_voice(folder);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->model->sample_rate(), 4000u);
  EXPECT_EQ((*engine)->model->voice_count(), 2u);
  for (std::int32_t sid : {0, 1}) {
    const auto audio = tts::synthesize_korvex(**engine, "Hello there.", sid, {});
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_EQ(audio->sample_rate, 4000u);
    EXPECT_FALSE(audio->samples.empty());
    for (float x : audio->samples) ASSERT_LE(std::abs(x), 0.97f);
  }
}

// A loaded engine reads its half-precision weights where they were loaded
// from: deleting the folder (as a new download or a clean-up does) must not
// change a sentence.
TEST_F(KorvexLoad, SpeaksTheSameOnceItsFilesAreDeleted) {
  // This model replaces the one from SetUp and differs only in f16, before anything is loaded.
  auto recipe = korvex::writer::tiny_model_recipe();
  recipe.f16 = true;
  test_support::write_korvex_model(folder, recipe);
  auto engine = tts::load_korvex_voice(folder);
  ASSERT_TRUE(engine) << engine.error();
  const auto before = tts::synthesize_korvex(**engine, "Hello there.", 0, {});
  ASSERT_TRUE(before) << before.error();
  fs::remove_all(folder);
  // Other files take the freed space.
  test_support::write_korvex_model(folder, korvex::writer::tiny_model_recipe());
  const auto after = tts::synthesize_korvex(**engine, "Hello there.", 0, {});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->samples, before->samples);
}

TEST_F(KorvexLoad, FailuresNameWhatWasWrong) {
  std::ofstream(folder / "tokenizer.model") << "not a tokenizer";
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // the parser's own detail open.
  EXPECT_EQ(load_error().rfind("Failed to load the Korvex voice: format: ", 0), 0u) << load_error();
  // The tokenizer is still broken here, so the expected io error also shows that missing weights
  // are reported ahead of an unreadable tokenizer.
  fs::remove(folder / "korvex-en-35m.fp16.safetensors");
  EXPECT_EQ(load_error(), "Failed to load the Korvex voice: io: No such file or directory");

  // Writing the model again restores the tokenizer and the weights, leaving the voice files as the
  // only fault.
  test_support::write_korvex_model(folder, korvex::writer::tiny_model_recipe());
  std::ofstream(folder / "korvex-en-m1.npy") << "\x93NUMPY broken";
  EXPECT_EQ(load_error().rfind("Failed to load Korvex voice korvex-en-m1.npy: format: ", 0), 0u) << load_error();
  // The m1 voice is still broken, so the error naming f1 shows that f1 is loaded first.
  fs::remove(folder / "korvex-en-f1.npy");
  EXPECT_EQ(load_error(), "Failed to load Korvex voice korvex-en-f1.npy: io: No such file or directory");
}

}  // namespace
