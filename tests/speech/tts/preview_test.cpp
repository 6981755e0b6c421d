// render_tts_preview and the WAV writer; the WAV is read back by sox.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include "preview.h"
#include "speech_harness.h"

namespace tts_test {
namespace {

using tts::TtsModel;

// Decodes one unbroken Base64 string. EVP_DecodeBlock turns each '=' into a zero byte and counts
// it in its result, so the trailing '=' signs are counted and cut off again. For "YWJjZA==" (8
// characters) it reports 6 bytes, two of them padding, and 4 remain.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
  std::vector<std::uint8_t> out(3 * text.size() / 4 + 3);
  const int written =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) throw std::runtime_error("not Base64");
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

// Returns what the command wrote to standard output, without trailing newlines and spaces so that
// it compares equal to a plain "22050". Standard error is not captured, so the exception text
// holds standard output alone.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::array<char, 256> buffer;
  while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  // pclose waits for the command to end and gives its status, which is why it comes after the
  // output has been read to its end.
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed: " + output);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

class PreviewCommand : public testing::Test {
 protected:
  void SetUp() override {
    for (auto model : tts::kAllModels) speech.install(model);
  }
  // The reply is a JSON string holding the Base64 of the WAV. Failures throw because a gtest
  // ASSERT cannot be used in a function that returns a value.
  std::vector<std::uint8_t> preview_wav(json args) {
    const auto reply = speech.call("render_tts_preview", std::move(args));
    if (reply.kind != shell::Reply::Kind::Json) throw std::runtime_error("preview failed: " + reply.text);
    return base64_decode(json::parse(reply.text).get<std::string>());
  }
  SpeechHarness speech;
  TempDir files;
};

TEST_F(PreviewCommand, SoxReadsTheWavAndEverySixteenBitValueSurvives) {
  // The engine answers every 16-bit value once, as floats.
  speech.script().audio = [](const std::string&) {
    tts::SynthesizedAudio audio{{}, 22050};
    // The counter is an int because a 16-bit one could not pass 32767 to end the loop. The first
    // sample is -32768 / 32767, a little below -1.0, so a writer that clamped to [-1, 1] would
    // turn it into -32767 and fail the comparison.
    for (int s = -32768; s <= 32767; ++s) audio.samples.push_back(static_cast<float>(s) / 32767.0f);
    return audio;
  };
  const auto wav = preview_wav({{"text", "Every value."}});
  ASSERT_EQ(wav.size(), tts::kWavHeaderBytes + 2 * 65536);
  const auto path = files.path() / "preview.wav";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // sox opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), wav.size());

  EXPECT_EQ(run("sox --i -r " + path.string()), "22050");
  EXPECT_EQ(run("sox --i -c " + path.string()), "1");
  EXPECT_EQ(run("sox --i -b " + path.string()), "16");
  EXPECT_EQ(run("sox --i -s " + path.string()), "65536");

  const auto raw = files.path() / "preview.raw";
  // Has sox write the samples without a header as little-endian 16-bit integers, so that the
  // comparison covers what sox understood and not our own bytes.
  run("sox " + path.string() + " -t raw -e signed-integer -b 16 -L " + raw.string());
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 2u * 65536);
  int differing = 0;
  for (int i = 0; i < 65536; ++i) {
    // Low byte first. The casts to uint8_t keep a negative char from spreading its sign over the
    // high byte. The first pair, 00 80, gives -32768, which is i - 32768 for i = 0.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                 static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    // Mismatches are counted so that a broken conversion gives one failure and not up to 65536.
    differing += value != i - 32768;
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(PreviewCommand, RendersInThePreviewSlotWithTheModelsSpeaker) {
  struct Case {
    json args;
    TtsModel model;
    std::int32_t sid;
  };
  // A speaker the model does not offer falls back: 7 and 1 become 0 here, and Kitten's 3 becomes
  // 1. A null argument counts as a missing one. The texts all differ, so no case is answered from
  // the cache and each one adds a call.
  const Case cases[] = {
      {{{"text", "A"}}, TtsModel::KorvexEn35m, 0},
      {{{"text", "B"}, {"sid", 7}}, TtsModel::KorvexEn35m, 0},
      {{{"text", "C"}, {"sid", 3}, {"modelId", "kitten_mini_en_v0_8"}}, TtsModel::KittenMiniEnV08, 1},
      {{{"text", "D"}, {"modelId", "kitten_mini_en_v0_8"}}, TtsModel::KittenMiniEnV08, 0},
      {{{"text", "E"}, {"sid", 1}, {"modelId", "supertonic_3_int8"}}, TtsModel::Supertonic3Int8, 0},
      {{{"text", "F"}, {"sid", nullptr}, {"modelId", nullptr}}, TtsModel::KorvexEn35m, 0},
  };
  for (const auto& c : cases) {
    preview_wav(c.args);
    const auto call = speech.script().calls().back();
    EXPECT_EQ(call.model, c.model) << c.args.dump();
    EXPECT_EQ(call.sid, c.sid) << c.args.dump();
  }
  // The last case used Korvex, so that is what the preview slot holds; slot 0, where sentences go
  // by default, was never loaded.
  EXPECT_EQ(slot_model(speech.state(), tts::kPreviewSlot), TtsModel::KorvexEn35m);
  EXPECT_EQ(slot_model(speech.state(), 0), std::nullopt);
}

TEST_F(PreviewCommand, IgnoresTheActiveIdAndPassesBlankTextOn) {
  // A preview carries neither a request id nor a token. Moving the active id to 40 and cancelling
  // token 0 would stop it if either were read as zero.
  speech.call("set_active_tts_id", {{"id", 40}});
  speech.call("cancel_tts_render", {{"renderToken", 0}});
  speech.script().audio = [](const std::string&) { return tts::SynthesizedAudio{{}, 24000}; };
  const auto reply = speech.call("render_tts_preview", {{"text", " \n "}});
  ASSERT_EQ(reply.kind, shell::Reply::Kind::Json) << reply.text;
  // 44 bytes are 14 groups of three and a rest of two, so 15 groups of four characters.
  EXPECT_EQ(json::parse(reply.text).get<std::string>().size(), 60u);  // a 44-byte WAV
  EXPECT_EQ(speech.script().calls().back().text, "");
  // No audio: cached all the same, but no speed statistics.
  EXPECT_EQ((*speech.state().render_cache.lock())->entries.size(), 1u);
  EXPECT_TRUE((*speech.state().render_speeds.lock())->empty());
}

TEST_F(PreviewCommand, FailuresCarryTheirMessages) {
  EXPECT_EQ(failure_text(speech.call("render_tts_preview", {{"text", "x"}, {"modelId", "korvex"}})),
            "Unknown TTS model id: korvex");
  // The model id stays valid here; with its folder gone, the request gets past the id check and
  // stops at the files.
  fs::remove_all(speech.model_folder(TtsModel::Supertonic3Int8));
  EXPECT_EQ(failure_text(speech.call("render_tts_preview", {{"text", "x"}, {"modelId", "supertonic_3_int8"}})),
            "Models not downloaded");
  speech.script().throw_for_text = "boom";
  EXPECT_EQ(failure_text(speech.call("render_tts_preview", {{"text", "boom"}})),
            "TTS preview worker failed: engine blew up");
}

TEST(WavWriter, HeaderFieldsAndEdgeSamples) {
  // The inputs are the lowest 16-bit value, its neighbours around zero, full scale, NaN and a
  // value far out of range.
  const auto wav = tts::encode_wav(std::vector<float>{-32768.0f / 32767, -1.0f / 32767, 0.0f, 1.0f / 32767, 1.0f,
                                                      std::numeric_limits<float>::quiet_NaN(), 3.0f},
                                   24000);
  ASSERT_TRUE(wav);
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>((*wav)[at] | (*wav)[at + 1] << 8 | (*wav)[at + 2] << 16 | (*wav)[at + 3] << 24);
  };
  const auto i16 = [&](std::size_t at) { return static_cast<std::int16_t>((*wav)[at] | (*wav)[at + 1] << 8); };
  EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
  // The RIFF size leaves out its own 8 leading bytes: 36 bytes of header follow them, then 7
  // samples of 2 bytes.
  EXPECT_EQ(u32(4), 36u + 14);
  EXPECT_EQ(std::string(wav->begin() + 8, wav->begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(i16(20), 1);
  EXPECT_EQ(i16(22), 1);
  EXPECT_EQ(u32(24), 24000u);
  // Bytes per second: 24000 samples x 1 channel x 2 bytes.
  EXPECT_EQ(u32(28), 48000u);
  EXPECT_EQ(i16(32), 2);
  EXPECT_EQ(i16(34), 16);
  EXPECT_EQ(std::string(wav->begin() + 36, wav->begin() + 40), "data");
  EXPECT_EQ(u32(40), 14u);
  // NaN becomes silence and 3.0 stops at 32767 without wrapping round.
  const std::vector<std::int16_t> expected{-32768, -1, 0, 1, 32767, 0, 32767};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(i16(44 + 2 * i), expected[i]) << i;

  const auto empty = tts::encode_wav({}, 24000);
  ASSERT_EQ(empty->size(), 44u);
  EXPECT_EQ(tts::base64_encode(*empty).size(), 60u);
  // One byte is left over after "abc", which takes two characters and two '=' signs.
  EXPECT_EQ(tts::base64_encode(std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}), "YWJjZA==");
}

}  // namespace
}  // namespace tts_test
