// cleanup_all_tts_models, cleanup_other_tts_models and list_tts_model_files
// on a models root holding all three models, the legacy ones and strays.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "speech_harness.h"

namespace tts_test {
namespace {

using tts::TtsModel;

// Each test starts with all three models installed beside legacy archives and folders and three
// strays. A cleanup is judged by what is left in the models root and by what the speech state
// still holds.
class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (TtsModel model : tts::kAllModels) speech.install(model);
    for (const char* name :
         {"kitten-mini-en-v0_8-ovrel-1.tar.bz2", "sherpa-onnx-supertonic-3-tts-int8-2026-05-11.tar.bz2",
          "kokoro-int8-multi-lang-v1_1.tar.bz2", "vits-piper-en_US-libritts_r-medium.tar.bz2", "stray.txt",
          "notes.tar.bz2"}) {
      // Each file contains its own name. The temporary stream closes at the end of the statement,
      // so the data is on disk before a test runs.
      std::ofstream(root() / name) << name;
    }
    for (const char* folder : {"kitten-mini-en-v0_1-fp16", "vits-piper-en_US-libritts_r-medium", "my-own-folder"}) {
      // The inner folder makes these non-empty, so deleting them takes a recursive removal.
      fs::create_directories(root() / folder / "inner");
    }
  }
  fs::path root() const { return speech.data_folder() / "kokoro-models"; }
  // Only direct children of the root count, and the set makes the comparison independent of
  // directory order.
  std::set<std::string> survivors() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root())) names.insert(entry.path().filename().string());
    return names;
  }
  // Slot 0 is filled by warming and any other value by a preview. The sentence render that follows
  // goes to slot 2 whichever slot was asked for, so a later load asks slot 2 for its own model.
  void load(std::size_t slot, const char* model) {
    if (slot == 0) {
      ASSERT_EQ(speech.call("warm_tts_engine", {{"modelId", model}}).text, "true");
    } else {
      speech.call("render_tts_preview", {{"text", "Hi."}, {"modelId", model}});
    }
    speech.call("render_tts_sentence",
                {{"text", "Hi."}, {"modelId", model}, {"requestId", 0}, {"renderToken", 1}, {"engineSlot", 2}});
  }

  SpeechHarness speech;
};

TEST_F(Cleanup, AllRemovesEveryModelAndLegacyLeavingStrays) {
  load(0, "kitten_mini_en_v0_8");
  load(1, "korvex_en_35m");
  // Shows that the cache held something, or the check for an empty cache after the cleanup would
  // prove nothing.
  ASSERT_FALSE((*speech.state().render_cache.lock())->entries.empty());
  EXPECT_EQ(speech.call("cleanup_all_tts_models").text, "null");
  // notes.tar.bz2 survives although it has the extension of the model archives, so deletion must
  // go by known names and not by suffix.
  EXPECT_EQ(survivors(), (std::set<std::string>{"stray.txt", "notes.tar.bz2", "my-own-folder"}));
  for (std::size_t slot = 0; slot < tts::kEngineSlotCount; ++slot) EXPECT_FALSE(slot_model(speech.state(), slot));
  EXPECT_TRUE((*speech.state().render_cache.lock())->entries.empty());
  EXPECT_TRUE((*speech.state().asset_hashes.lock())->empty());
  for (const char* id : {"kitten_mini_en_v0_8", "supertonic_3_int8", "korvex_en_35m"}) {
    EXPECT_EQ(speech.call("check_tts_models", {{"modelId", id}}).text, "false");
  }
}

TEST_F(Cleanup, AllWithoutAModelsRootChangesNothing) {
  fs::remove_all(root());
  EXPECT_EQ(speech.call("cleanup_all_tts_models").text, "null");
  // Cleaning must not create the root as a side effect.
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(Cleanup, OthersKeepsTheNamedModelWithItsEngines) {
  load(0, "kitten_mini_en_v0_8");
  load(1, "korvex_en_35m");
  EXPECT_EQ(speech.call("cleanup_other_tts_models", {{"modelId", "kitten_mini_en_v0_8"}}).text, "null");
  // The kept model's archive stays with its folder, while the other models and the legacy entries
  // go.
  EXPECT_EQ(survivors(), (std::set<std::string>{"kitten-mini-en-v0_8", "kitten-mini-en-v0_8-ovrel-1.tar.bz2",
                                                "stray.txt", "notes.tar.bz2", "my-own-folder"}));
  EXPECT_EQ(slot_model(speech.state(), 0), TtsModel::KittenMiniEnV08);
  EXPECT_FALSE(slot_model(speech.state(), 1));
  EXPECT_TRUE((*speech.state().render_cache.lock())->entries.empty());
  // Copies the map out, so the lock is released at the end of this statement and the checks below
  // run without it.
  const auto hashes = **speech.state().asset_hashes.lock();
  EXPECT_TRUE(hashes.size() == 1 && hashes.contains(TtsModel::KittenMiniEnV08));

  // Without an id the Korvex model is the one kept; an unknown id deletes nothing.
  speech.install(TtsModel::KorvexEn35m);
  EXPECT_EQ(failure_text(speech.call("cleanup_other_tts_models", {{"modelId", "korvex"}})),
            "Unknown TTS model id: korvex");
  // The refused call must fail before its first deletion.
  EXPECT_TRUE(fs::exists(speech.model_folder(TtsModel::KittenMiniEnV08)));
  EXPECT_EQ(speech.call("cleanup_other_tts_models").text, "null");
  EXPECT_EQ(survivors(),
            (std::set<std::string>{"korvex-en-35m-weights-v1", "stray.txt", "notes.tar.bz2", "my-own-folder"}));
}

TEST_F(Cleanup, ListingNamesEntriesWithSizesOrAsFolders) {
  const fs::path kitten = speech.model_folder(TtsModel::KittenMiniEnV08);
  std::ofstream(kitten / "tokens.txt") << std::string(1234, 't');
  fs::create_directory(kitten / "espeak-ng-data");
  // The link points at a folder, yet it is expected to be listed with the size of the link itself,
  // which is the length of its target path.
  fs::create_symlink(kitten / "espeak-ng-data", kitten / "link-to-folder");
  const auto listed = json::parse(speech.call("list_tts_model_files", {{"modelId", "kitten_mini_en_v0_8"}}).text);
  const std::set<std::string> lines(listed.begin(), listed.end());
  EXPECT_TRUE(lines.contains("tokens.txt (1234 bytes)"));
  EXPECT_TRUE(lines.contains("espeak-ng-data (directory)"));
  EXPECT_TRUE(lines.contains("link-to-folder (" +
                             std::to_string(fs::read_symlink(kitten / "link-to-folder").string().size()) + " bytes)"));
  // The five required files, tokens.txt among them, plus the new folder and the link.
  EXPECT_EQ(lines.size(), 7u);

  fs::remove_all(speech.model_folder(TtsModel::Supertonic3Int8));
  EXPECT_EQ(speech.call("list_tts_model_files", {{"modelId", "supertonic_3_int8"}}).text,
            R"(["Directory does not exist"])");
  fs::remove_all(speech.model_folder(TtsModel::KorvexEn35m));
  std::ofstream(speech.model_folder(TtsModel::KorvexEn35m)) << "a file, not a folder";
  // With no id the listing falls to the Korvex path, now a plain file: that gives an empty list,
  // unlike the message for a missing path.
  EXPECT_EQ(speech.call("list_tts_model_files").text, "[]");
  // An empty id is treated as unknown, not as an absent one.
  EXPECT_EQ(failure_text(speech.call("list_tts_model_files", {{"modelId", ""}})), "Unknown TTS model id: ");
}

}  // namespace
}  // namespace tts_test
