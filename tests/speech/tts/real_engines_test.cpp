// The real engines behind the dispatcher: sherpa-onnx with the tiny Kitten
// model from tests/fixtures/sherpa (its output encodes the token ids it was
// given and the speaker, so the packet shows what crossed our declarations),
// and the Korvex engine on a generated tiny model.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "engines.h"
#include "speech_harness.h"
#include "test_support/fake_runtime.h"
#include "test_support/korvex_model.h"

namespace tts_test {

using namespace test_support;  // the fake runtime and its back ends
namespace {

using tts::TtsModel;

constexpr std::size_t kSamplesPerToken = 240;

// tokens.txt as token → id.
std::map<std::string, int> token_ids(const fs::path& file) {
  std::map<std::string, int> ids;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the last space because a token can itself be a space: in "  5" the token is
    // " " and the id 5. Splitting at the first space would leave an empty token.
    const auto space = line.rfind(' ');
    if (space == std::string::npos) continue;
    ids[line.substr(0, space)] = std::stoi(line.substr(space + 1));
  }
  return ids;
}

// The ids the tiny model was run on, read from 16-bit samples (each token is
// 240 samples of (id + speaker) / 1000).
std::vector<int> ids_in(const std::vector<std::int16_t>& samples, int speaker) {
  std::vector<int> ids;
  for (std::size_t at = 0; at < samples.size(); at += kSamplesPerToken) {
    // One id step is about 32.8 in 16-bit units, so the fraction lost in conversion cannot move
    // the rounding to another id. Id 5 with speaker 2 is 0.007, stored as 229; 229 / 32767 x 1000
    // is 6.99, rounds to 7, and less the speaker gives 5.
    ids.push_back(static_cast<int>(std::lround(samples[at] / 32767.0 * 1000.0)) - speaker);
  }
  return ids;
}

// Passes the default loader to the harness, which would otherwise put in its scripted engines.
class RealRuntime : public testing::Test {
 protected:
  RealRuntime() : speech(tts::default_engine_loader()) {}
  SpeechHarness speech;
};

TEST_F(RealRuntime, RefusesKittenAndSupertonicFoldersWithMissingFiles) {
  // The loader is called directly with folders of the test's own, so these errors come from
  // loading and not from the command's check for downloaded files.
  auto loader = tts::default_engine_loader();
  TempDir root;
  install_tiny_kitten(root.path() / "kitten");
  // The folder is complete but for this one file, which ties the failure to it.
  fs::remove(root.path() / "kitten" / "voices.bin");
  auto engine = loader->load(TtsModel::KittenMiniEnV08, root.path() / "kitten");
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "Failed to create KittenMiniEnV08 TTS engine");
  engine = loader->load(TtsModel::Supertonic3Int8, root.path() / "nothing-here");
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "Failed to create Supertonic3Int8 TTS engine");
}

TEST_F(RealRuntime, RendersTheTinyKittenModelFromOurTokens) {
  const auto folder = speech.model_folder(TtsModel::KittenMiniEnV08);
  install_tiny_kitten(folder);
  ASSERT_EQ(speech.call("warm_tts_engine", {{"modelId", "kitten_mini_en_v0_8"}}).text, "true");

  // Request id 0 is the active id of a new harness, so the request counts as current.
  const json request{{"text", "Hello world, well known three two forty friends. Hello world again."},
                     {"modelId", "kitten_mini_en_v0_8"},
                     {"sid", 2},
                     {"requestId", 0},
                     {"renderToken", 1}};
  const Packet packet = decode_packet(speech.call("render_tts_sentence", request));
  EXPECT_EQ(packet.sample_rate, 24000u);
  EXPECT_EQ(packet.cache_hit, 0);

  // Each piece is one sentence for the runtime, which pads it with id 0.
  const auto ids = token_ids(folder / "tokens.txt");
  // The text is rendered as two pieces. The list starts with the pad before the first one.
  std::vector<int> expected{0};
  for (const char* token : {"h", "ə", "l", "o", "ʊ", " ", "w", "ɜ", "ː", "l", "d", ",", "w", "ɛ", "l",
                            " ", "n", "o", "ʊ", "n", " ", "θ", "ɹ", "i", "ː", " ", "t", "u", "ː", " ",
                            "f", "ɔ", "ː", "ɹ", "t", "i", " ", "f", "ɹ", "ɪ", "ɛ", "n", "d", "s", "."}) {
    // at() throws for a token that tokens.txt lacks; operator[] would insert id 0, which looks
    // like a pad.
    expected.push_back(ids.at(token));
  }
  // One pad closes the first piece and one opens the second.
  expected.insert(expected.end(), {0, 0});
  for (const char* token : {"h", "ə", "l", "o", "ʊ", " ", "w", "ɜ", "ː", "l", "d", " ", "æ", "ɡ", "æ", "ɪ", "n", "."}) {
    expected.push_back(ids.at(token));
  }
  expected.push_back(0);
  // Checked before decoding, because ids_in reads just the first sample of each block and would
  // not notice a short last one.
  ASSERT_EQ(packet.samples.size(), expected.size() * kSamplesPerToken);
  EXPECT_EQ(ids_in(packet.samples, 2), expected);
}

TEST_F(RealRuntime, KittenSpeakersReachTheModel) {
  install_tiny_kitten(speech.model_folder(TtsModel::KittenMiniEnV08));
  // 7 is offered; 3 is not and falls back to 1.
  for (const auto& [sid, speaker] : std::vector<std::pair<int, int>>{{7, 7}, {3, 1}}) {
    const json request{
        {"text", "Hello."}, {"modelId", "kitten_mini_en_v0_8"}, {"sid", sid}, {"requestId", 0}, {"renderToken", 1}};
    const Packet packet = decode_packet(speech.call("render_tts_sentence", request));
    ASSERT_FALSE(packet.samples.empty());
    // The pad has id 0, so its samples hold the speaker alone: speaker 7 is 0.007, read back as 7,
    // less 7 is 0. Had the model been given speaker 0, the result would be -7.
    EXPECT_EQ(ids_in(packet.samples, speaker).front(), 0) << "sid " << sid;  // the leading pad
  }
}

TEST_F(RealRuntime, RendersKorvexOnAGeneratedModel) {
  test_support::write_korvex_model(speech.model_folder(TtsModel::KorvexEn35m), korvex::writer::tiny_model_recipe());
  // Without a modelId the command takes Korvex, the default model.
  ASSERT_EQ(speech.call("warm_tts_engine").text, "true");
  const Packet packet = decode_packet(
      speech.call("render_tts_sentence", {{"text", "Hello there."}, {"sid", 1}, {"requestId", 0}, {"renderToken", 1}}));
  // The rate in the packet is the generated model's own, not the 24000 Hz of the other engines.
  EXPECT_EQ(packet.sample_rate, 4000u);
  EXPECT_GT(packet.samples.size(), 0u);
  EXPECT_EQ(packet.count, packet.samples.size());
}

TEST_F(RealRuntime, AFailedLoadLeavesTheLoadedModelInItsSlot) {
  install_tiny_kitten(speech.model_folder(TtsModel::KittenMiniEnV08));
  const auto korvex = speech.model_folder(TtsModel::KorvexEn35m);
  test_support::write_korvex_model(korvex, korvex::writer::tiny_model_recipe());
  // Opening the stream truncates the file, so the tokenizer is damaged while every other file
  // stays valid. The load therefore gets past the check for missing files and fails on content.
  std::ofstream(korvex / "tokenizer.model") << "damaged";
  // No engineSlot is given, so both models compete for slot 0.
  const auto render = [&](const char* text, const char* model) {
    return speech.call("render_tts_sentence",
                       {{"text", text}, {"modelId", model}, {"requestId", 0}, {"renderToken", 1}});
  };
  ASSERT_EQ(render("Hello.", "kitten_mini_en_v0_8").kind, shell::Reply::Kind::Bytes);
  const auto failed = render("Hello.", "korvex_en_35m");
  // rfind with position 0 tests for a prefix; the detail after it is left open.
  EXPECT_EQ(failure_text(failed).rfind("Failed to load the Korvex voice: format: ", 0), 0u) << failure_text(failed);
  EXPECT_EQ(slot_model(speech.state(), 0), TtsModel::KittenMiniEnV08);
  // A new text, so the cache cannot answer and the engine still in the slot has to do the work.
  EXPECT_EQ(render("Hello world.", "kitten_mini_en_v0_8").kind, shell::Reply::Kind::Bytes);
}

}  // namespace
}  // namespace tts_test
