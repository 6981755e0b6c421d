// Model ids, folders, installed-tests and speakers; check_tts_models and
// get_tts_model_path through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "speech_harness.h"

namespace tts_test {
namespace {

using tts::TtsModel;

// An absent id selects Korvex, while an empty one is an error. No trimming or case folding is
// done, and the message repeats the input as given.
TEST(ModelRegistry, ParsesOnlyTheExactIds) {
  EXPECT_EQ(*tts::parse_model_id(std::nullopt), TtsModel::KorvexEn35m);
  EXPECT_EQ(*tts::parse_model_id("kitten_mini_en_v0_8"), TtsModel::KittenMiniEnV08);
  EXPECT_EQ(*tts::parse_model_id("supertonic_3_int8"), TtsModel::Supertonic3Int8);
  EXPECT_EQ(*tts::parse_model_id("korvex_en_35m"), TtsModel::KorvexEn35m);
  for (const char* wrong : {"Korvex_en_35m", "korvex_en_35m ", "", "../korvex_en_35m"}) {
    auto parsed = tts::parse_model_id(std::string(wrong));
    ASSERT_FALSE(parsed) << wrong;
    EXPECT_EQ(parsed.error(), std::string("Unknown TTS model id: ") + wrong);
  }
}

TEST(ModelRegistry, SpeakersFallBackPerModel) {
  struct Case {
    TtsModel model;
    std::optional<std::int32_t> sid;
    std::int32_t speaker;
  };
  // Kitten tells a bad speaker from a missing one: 3 and -1 give 1, while no value gives 0. The
  // other two models use 0 for both. The accepted ids differ as well: 1 is valid for Korvex but
  // not for Supertonic, and 7 is valid for Kitten but not for Korvex.
  const Case cases[] = {
      {TtsModel::KittenMiniEnV08, 3, 1},
      {TtsModel::KittenMiniEnV08, 7, 7},
      {TtsModel::KittenMiniEnV08, -1, 1},
      {TtsModel::KittenMiniEnV08, std::nullopt, 0},
      {TtsModel::Supertonic3Int8, 1, 0},
      {TtsModel::Supertonic3Int8, 8, 8},
      {TtsModel::Supertonic3Int8, std::nullopt, 0},
      {TtsModel::KorvexEn35m, 1, 1},
      {TtsModel::KorvexEn35m, 7, 0},
      {TtsModel::KorvexEn35m, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // -999 only marks a missing speaker in the failure message; it is never passed to the
    // function.
    EXPECT_EQ(tts::speaker_for_model(c.model, c.sid), c.speaker)
        << tts::model_id(c.model) << " sid " << c.sid.value_or(-999);
  }
}

// Builds model folders by hand under a temporary root, so each test decides exactly which files
// exist.
class InstalledTest : public testing::Test {
 protected:
  // Creates the folder as well as naming it, because touch cannot open a file in a folder that
  // does not exist.
  fs::path folder(TtsModel model) {
    auto path = root.path() / std::string(tts::model_folder_name(model));
    fs::create_directories(path);
    return path;
  }
  void touch(const fs::path& path) { std::ofstream(path) << "x"; }
  void fill(TtsModel model, std::initializer_list<const char*> names) {
    for (const char* name : names) touch(folder(model) / name);
  }
  TempDir root;
};

TEST_F(InstalledTest, KittenNeedsOneOfItsModelFiles) {
  const auto kitten = folder(TtsModel::KittenMiniEnV08);
  // Everything but a model file, so the two checks that follow fail for that reason alone.
  fill(TtsModel::KittenMiniEnV08, {"voices.bin", "tokens.txt", "lexicon.txt", "guesser.fst"});
  EXPECT_FALSE(tts::model_files_present(kitten, TtsModel::KittenMiniEnV08));
  EXPECT_FALSE(tts::kitten_model_file(kitten));
  touch(kitten / "model.onnx");
  EXPECT_TRUE(tts::model_files_present(kitten, TtsModel::KittenMiniEnV08));
  EXPECT_EQ(tts::kitten_model_file(kitten), kitten / "model.onnx");
  // model.onnx is still there, so this shows preference: the half-precision file wins when both
  // exist.
  touch(kitten / "model.fp16.onnx");
  EXPECT_EQ(tts::kitten_model_file(kitten), kitten / "model.fp16.onnx");
}

TEST_F(InstalledTest, SupertonicAcceptsAFolderWhereKorvexNeedsAFile) {
  const auto supertonic = folder(TtsModel::Supertonic3Int8);
  // All the files except voice.bin, which makes that name alone decide the next two results.
  fill(TtsModel::Supertonic3Int8,
       {"duration_predictor.int8.onnx", "text_encoder.int8.onnx", "vector_estimator.int8.onnx", "vocoder.int8.onnx",
        "tts.json", "unicode_indexer.bin"});
  EXPECT_FALSE(tts::model_files_present(supertonic, TtsModel::Supertonic3Int8));
  // For Supertonic it is enough that the name exists, so even a folder called voice.bin counts as
  // present.
  fs::create_directory(supertonic / "voice.bin");
  EXPECT_TRUE(tts::model_files_present(supertonic, TtsModel::Supertonic3Int8));

  const auto korvex = folder(TtsModel::KorvexEn35m);
  fill(TtsModel::KorvexEn35m,
       {"korvex-en-35m.fp16.safetensors", "korvex-en-f1.npy", "korvex-en-m1.npy", "WEIGHTS_LICENSE.md"});
  // The same trick must fail for Korvex, whose entries have to be regular files.
  fs::create_directory(korvex / "tokenizer.model");
  EXPECT_FALSE(tts::model_files_present(korvex, TtsModel::KorvexEn35m));
  fs::remove(korvex / "tokenizer.model");
  touch(root.path() / "elsewhere.model");
  // The check follows links, so the result depends on the target: it passes while the target
  // exists and fails once that is removed, though the link itself remains.
  fs::create_symlink(root.path() / "elsewhere.model", korvex / "tokenizer.model");
  EXPECT_TRUE(tts::model_files_present(korvex, TtsModel::KorvexEn35m));  // a link to a file passes
  fs::remove(root.path() / "elsewhere.model");
  EXPECT_FALSE(tts::model_files_present(korvex, TtsModel::KorvexEn35m));  // a dangling link does not
}

TEST(ModelCommands, CheckAndPathThroughTheDispatcher) {
  SpeechHarness speech;
  // No modelId means Korvex, so the answer turns from false to true when that model is installed.
  EXPECT_EQ(speech.call("check_tts_models").text, "false");
  speech.install(TtsModel::KorvexEn35m);
  EXPECT_EQ(speech.call("check_tts_models").text, "true");
  // An explicit null is treated like a missing argument, not as an unknown id.
  EXPECT_EQ(speech.call("check_tts_models", {{"modelId", nullptr}}).text, "true");
  EXPECT_EQ(speech.call("check_tts_models", {{"modelId", "kitten_mini_en_v0_8"}}).text, "false");
  EXPECT_EQ(failure_text(speech.call("check_tts_models", {{"modelId", "kitten"}})), "Unknown TTS model id: kitten");

  const auto kitten = speech.model_folder(TtsModel::KittenMiniEnV08);
  // Makes sure the folder is not there yet, so its existence afterwards can only come from the
  // path command.
  ASSERT_FALSE(fs::exists(kitten));
  const auto first = speech.call("get_tts_model_path", {{"modelId", "kitten_mini_en_v0_8"}});
  EXPECT_EQ(first.text, json(kitten.string()).dump());
  EXPECT_TRUE(fs::is_directory(kitten));
  // Asking again with the folder in place is no error and gives the same path.
  EXPECT_EQ(speech.call("get_tts_model_path", {{"modelId", "kitten_mini_en_v0_8"}}).text, first.text);

  // A file where the models root should be: the creation error's text.
  fs::remove_all(speech.data_folder() / "kokoro-models");
  // A plain file in place of the models root makes it impossible to create a folder below it. The
  // command must then answer with a failure instead of a path that cannot be used.
  std::ofstream(speech.data_folder() / "kokoro-models") << "not a folder";
  const auto blocked = speech.call("get_tts_model_path");
  EXPECT_EQ(blocked.kind, shell::Reply::Kind::Failure);
  // The wording comes from the system and may vary, so only its presence is checked.
  EXPECT_FALSE(blocked.text.empty());
}

}  // namespace
}  // namespace tts_test
