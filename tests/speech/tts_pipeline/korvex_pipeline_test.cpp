// The pipeline with the real Korvex engine on a generated tiny model, through
// the dispatcher: the player receives one playable WAV file per sentence, in
// order.
#include <gtest/gtest.h>

#include <fstream>

#include "engines.h"
#include "pipeline_harness.h"
#include "test_support/korvex_model.h"

namespace pipeline_test {
namespace {

TEST(KorvexPipeline, StartThenAppendPublishesEverySentenceInOrder) {
  PipelineHarness pipeline(tts::default_engine_loader());
  test_support::write_korvex_model(pipeline.speech().model_folder(tts::TtsModel::KorvexEn35m),
                                   korvex::writer::tiny_model_recipe());
  Consumer player(pipeline.chunk_folder());

  const shell::Reply started =
      pipeline.start({{"sentences", sentences({"Hello there.", "A second one.", "And a third."})}, {"sid", 1}});
  ASSERT_EQ(started.kind, shell::Reply::Kind::Json) << started.text;
  const auto id = json::parse(started.text).at("sessionId").get<std::uint32_t>();
  ASSERT_EQ(pipeline.append(id, sentences({"Fourth.", "The fifth."}, 3)).text, "null");

  ASSERT_TRUE(PipelineHarness::eventually([&] { return player.played().size() == 5; }, std::chrono::minutes(10)));
  const auto played = player.played();
  for (std::size_t i = 0; i < played.size(); ++i) {
    const PlayedChunk& chunk = played[i];
    char expected[64];
    std::snprintf(expected, sizeof expected, "%06zu_%zu.wav", i, i);
    EXPECT_EQ(chunk.name, expected);
    EXPECT_EQ(chunk.format, 1);
    EXPECT_EQ(chunk.channels, 1);
    EXPECT_EQ(chunk.bits, 16);
    EXPECT_EQ(chunk.sample_rate, 4000u);
    EXPECT_EQ(chunk.byte_rate, 8000u);
    EXPECT_EQ(chunk.file_bytes, 44u + chunk.data_bytes);
    // Real speech, not the 480-sample placeholder of a failed sentence.
    EXPECT_GT(chunk.seconds(), 0.5) << chunk.name;
  }
  EXPECT_EQ(pipeline.stop(id).text, "null");
  ASSERT_TRUE(pipeline.wait_workers_ended());
}

}  // namespace
}  // namespace pipeline_test
