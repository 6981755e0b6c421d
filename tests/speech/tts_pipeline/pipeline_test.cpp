// The streaming pipeline through the dispatcher, with scripted engines and a
// stand-in player that deletes the chunk files it has played.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>

#include "chunks.h"
#include "pipeline_harness.h"
#include "tts/guard.h"
#include "worker.h"

namespace pipeline_test {
namespace {

using tts::TtsModel;

// Gives distinct, numbered texts such as "Sentence 0." and "Sentence 1.". The number in the text
// lets a scripted engine recognise one sentence, and a different prefix gives a second batch that
// shares no text with the first.
std::vector<std::string> numbered(std::size_t count, const std::string& prefix = "Sentence") {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) texts.push_back(prefix + " " + std::to_string(i) + ".");
  return texts;
}

// A reply of another kind is reported with its text, but the helper must still return a value, so
// it uses EXPECT and goes on. Parsing such a text, or a missing sessionId, then throws and ends
// the test instead of yielding a made-up id.
std::uint32_t session_id(const shell::Reply& reply) {
  EXPECT_EQ(reply.kind, shell::Reply::Kind::Json) << reply.text;
  return json::parse(reply.text).at("sessionId").get<std::uint32_t>();
}

// The harness is a member, so each test gets a fresh one: active id, installed session, script and
// chunk folder carry nothing over. It is also destroyed after the locals of the test body, which
// matters for lambdas handed to the script.
class Pipeline : public testing::Test {
 protected:
  Pipeline() {
    // Two voices are installed so that a payload can choose between them by modelId. Supertonic is
    // left out on purpose: a later test needs a model that is known but has no files.
    pipeline.speech().install(TtsModel::KorvexEn35m);
    pipeline.speech().install(TtsModel::KittenMiniEnV08);
  }

  // Every sentence renders as `seconds` of tone at 24 kHz.
  void sentences_last(double seconds) {
    // The length is captured by value because the script calls this function during later renders,
    // long after this method has returned. Call it before start, or the first sentences may still
    // render at the default length.
    pipeline.script().audio = [seconds](const std::string& text) { return tts_test::tone_for(text, seconds); };
  }

  PipelineHarness pipeline;
};

// The chunk number is padded to six digits and the sentence index is not: chunk 7, sentence 0
// gives "000007_0.wav". Six digits are a minimum width, so 1000000 is written in full and not cut.
TEST(ChunkFiles, NamesSortInChunkOrder) {
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> cases{
      {0, 12, "000000_12.wav"},      {7, 0, "000007_0.wav"},        {999999, 4, "999999_4.wav"},
      {1000000, 5, "1000000_5.wav"}, {1234567, 3, "1234567_3.wav"},
  };
  for (const auto& [chunk, sentence, name] : cases) EXPECT_EQ(tts_pipeline::chunk_file_name(chunk, sentence), name);
}

// The suffix has to be exactly ".wav", at the end, with a name before it. That keeps a chunk still
// being written as ".wav.tmp" out of the backlog count.
TEST(ChunkFiles, OnlyLowerCaseWavCountsAsAudio) {
  for (const auto& [name, counts] : std::vector<std::pair<std::string, bool>>{{"000000_1.wav", true},
                                                                              {"000000_1.WAV", false},
                                                                              {"000000_1.wav.tmp", false},
                                                                              {".wav", false},
                                                                              {"notes.txt", false}}) {
    EXPECT_EQ(tts_pipeline::is_buffered_audio(name), counts) << name;
  }
}

TEST(ChunkFiles, DurationsComeFromTheHeader) {
  tts_test::TempDir folder;
  // 12000 samples at 24000 per second last 0.5 s, the total expected below.
  const std::vector<std::int16_t> half_second(12000, 100);
  auto wav = tts_pipeline::pcm_i16_to_wav(half_second, 24000);
  ASSERT_TRUE(wav);
  // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
  // stream could still hold the bytes back when the folder is measured.
  std::ofstream(folder.path() / "000000_0.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(wav->data()), wav->size());
  std::ofstream(folder.path() / "000001_1.wav") << "short";                  // unreadable header: 0 s
  std::ofstream(folder.path() / "000002_2.WAV") << std::string(44, '\x7f');  // not counted
  std::map<fs::path, double> known;
  const auto buffered = tts_pipeline::buffered_audio(folder.path(), known);
  ASSERT_TRUE(buffered);
  // The file with the unreadable header still counts as a file and adds 0 s, so it uses up the
  // file bound but not the seconds bound. The upper-case name adds to neither.
  EXPECT_EQ(buffered->files, 2u);
  EXPECT_DOUBLE_EQ(buffered->seconds, 0.5);
  // A folder that can't be read gives no result at all, which a caller can tell apart from an
  // empty folder with 0 files.
  EXPECT_FALSE(tts_pipeline::buffered_audio(folder.path() / "missing", known));
}

TEST_F(Pipeline, PublishesEverySentenceInOrderAsCompleteWavFiles) {
  Consumer player(pipeline.chunk_folder());
  // The sentence indexes start at 10 while the chunk numbers start at 0, so the names checked
  // below show that the two are counted separately.
  const auto id = session_id(pipeline.start({{"sentences", sentences({"One.", " Two. ", "Three."}, 10)}}));
  ASSERT_TRUE(PipelineHarness::eventually([&] { return player.played().size() == 3; }));
  const auto played = player.played();
  std::vector<std::string> names;
  for (const auto& chunk : played) {
    names.push_back(chunk.name);
    EXPECT_EQ(chunk.format, 1);
    EXPECT_EQ(chunk.channels, 1);
    EXPECT_EQ(chunk.bits, 16);
    EXPECT_EQ(chunk.sample_rate, 24000u);
    // 0.25 s is what the script renders when a test sets no length of its own; other tests here
    // rely on the same figure.
    EXPECT_DOUBLE_EQ(chunk.seconds(), 0.25);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"000000_10.wav", "000001_11.wav", "000002_12.wav"}));
  // The texts were trimmed before they were rendered.
  const auto calls = pipeline.script().calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].text, "Two.");

  // Appended sentences continue the chunk numbers.
  EXPECT_EQ(pipeline.append(id, sentences({"Four.", "  ", "Five."}, 13)).text, "null");
  ASSERT_TRUE(PipelineHarness::eventually([&] { return player.played().size() == 5; }));
  EXPECT_EQ(player.played()[3].name, "000003_13.wav");
  // The blank text used up index 14 but no chunk number. "Five." therefore has sentence index 15
  // and follows chunk 3 directly as chunk 4.
  EXPECT_EQ(player.played()[4].name, "000004_15.wav");
  EXPECT_TRUE(pipeline.all_files().empty()) << "no temporary file is left behind";
}

// A failed render must still publish a chunk, or the player would meet a gap in the numbers. The
// sentence after it keeps chunk number 2.
TEST_F(Pipeline, AFailedSentenceBecomesAShortSilenceUnderItsOwnNumber) {
  pipeline.script().fail_for_text = "Broken.";
  Consumer player(pipeline.chunk_folder());
  pipeline.start({{"sentences", sentences({"Fine.", "Broken.", "Fine again."})}});
  ASSERT_TRUE(PipelineHarness::eventually([&] { return player.played().size() == 3; }));
  const auto played = player.played();
  EXPECT_EQ(played[1].name, "000001_1.wav");
  EXPECT_EQ(played[1].sample_rate, 24000u);
  // 480 samples at 24 kHz are 20 ms, and with 2 bytes per sample the data part is 960 bytes.
  EXPECT_EQ(played[1].data_bytes, 2u * 480);
  EXPECT_EQ(played[2].name, "000002_2.wav");
  EXPECT_DOUBLE_EQ(played[2].seconds(), 0.25);
}

// A fault inside the engine costs that sentence, not the process; the slot it
// broke fails every later sentence of the pipeline, each as a silence.
TEST_F(Pipeline, AnEngineFaultFailsItsSentenceOnly) {
  pipeline.script().throw_for_text = "Boom.";
  Consumer player(pipeline.chunk_folder());
  pipeline.start({{"sentences", sentences({"Fine.", "Boom.", "After."})}});
  ASSERT_TRUE(PipelineHarness::eventually([&] { return player.played().size() == 3; }));
  const auto played = player.played();
  EXPECT_DOUBLE_EQ(played[0].seconds(), 0.25);
  EXPECT_EQ(played[1].data_bytes, 2u * 480);
  // "After." is not scripted to throw. It comes out as the same 960 bytes because the fault on the
  // sentence before it left the slot unusable.
  EXPECT_EQ(played[2].data_bytes, 2u * 480);
}

// The offset stays pending until a sentence really renders. "Broken." fails and leaves it
// untouched, "Cut." loses 0.75 s of its 1.0 s, and "Whole." keeps its full length because the
// offset is spent by then.
TEST_F(Pipeline, TheResumeOffsetCutsTheFirstSentenceThatRenders) {
  sentences_last(1.0);
  pipeline.script().fail_for_text = "Broken.";
  Consumer player(pipeline.chunk_folder());
  pipeline.start({{"sentences", sentences({"Broken.", "Cut.", "Whole."})}, {"offsetSeconds", 0.75}});
  ASSERT_TRUE(PipelineHarness::eventually([&] { return player.played().size() == 3; }));
  const auto played = player.played();
  EXPECT_NEAR(played[1].seconds(), 0.25, 0.001);
  EXPECT_DOUBLE_EQ(played[2].seconds(), 1.0);
}

// The 0.25 s sentence is cut to nothing but is still published, as a WAV file with no data, so the
// numbering goes on. The remaining 4.75 s of the offset are dropped and not taken from the next
// sentence.
TEST_F(Pipeline, AnOffsetBeyondTheSentenceGivesAnEmptyChunk) {
  Consumer player(pipeline.chunk_folder());
  pipeline.start({{"sentences", sentences({"Short.", "Next."})}, {"offsetSeconds", 5.0}});
  ASSERT_TRUE(PipelineHarness::eventually([&] { return player.played().size() == 2; }));
  EXPECT_EQ(player.played()[0].data_bytes, 0u);
  EXPECT_DOUBLE_EQ(player.played()[1].seconds(), 0.25);
}

TEST_F(Pipeline, PlaybackRatesAreClampedToOneToTwo) {
  sentences_last(1.0);
  for (const auto& [rate, seconds] :
       std::vector<std::pair<json, double>>{{5.0, 0.5}, {0.5, 1.0}, {json(), 1.0}, {1.5, 2.0 / 3}}) {
    // A new player for each rate starts its list of played chunks at zero, so waiting for one
    // chunk means the chunk of this rate.
    Consumer player(pipeline.chunk_folder());
    // The rate is part of the text, so no two cases ask for the same sentence and none can be
    // answered with audio kept from an earlier one.
    json payload{{"sentences", sentences({"Rate " + rate.dump() + "."})}};
    // The null case leaves the key out altogether, which checks the default rate.
    if (!rate.is_null()) payload["playbackRate"] = rate;
    pipeline.start(payload);
    ASSERT_TRUE(PipelineHarness::eventually([&] { return player.played().size() == 1; })) << rate;
    // Stretching drops whole pitch periods, so the length lands near the target and not exactly on
    // it.
    EXPECT_NEAR(player.played()[0].seconds(), seconds, 0.02) << rate;
  }
}

// While the player sleeps, the folder fills up to 24 s of audio (or 30 files)
// and the next chunk waits; each file the player deletes lets one more in.
TEST_F(Pipeline, FlowControlNeverExceedsTheBacklogBounds) {
  struct Case {
    double sentence_seconds;
    std::size_t files_when_full;
  };
  // The two lengths reach different bounds first. 24 files of 1.0 s make 24 s, while 30 files of
  // 0.1 s make just 3 s and stop at the file count.
  for (const Case& c : {Case{1.0, 24}, Case{0.1, 30}}) {
    sentences_last(c.sentence_seconds);
    Consumer player(pipeline.chunk_folder(), /*paused=*/true);
    // The script keeps its list of calls across both cases, so the second case has to count from
    // the 40 calls of the first.
    const std::size_t before = pipeline.script().calls().size();
    const auto id =
        session_id(pipeline.start({{"sentences", sentences(numbered(40, std::to_string(c.sentence_seconds)))}}));
    // One more sentence is rendered and waits for room...
    ASSERT_TRUE(pipeline.script().wait_started(before + c.files_when_full + 1));
    // The render count alone does not show that the files are out, because publishing comes after
    // rendering. The folder is therefore polled separately.
    ASSERT_TRUE(PipelineHarness::eventually([&] { return pipeline.wav_files().size() == c.files_when_full; }));
    // ...and nothing more happens while the player sleeps.
    EXPECT_FALSE(PipelineHarness::eventually(
        [&] {
          // Here the polling helper looks for a breach, so the good outcome is that it runs into
          // its 300 ms limit: neither an extra file nor a render beyond the one that waits.
          return pipeline.wav_files().size() > c.files_when_full ||
                 pipeline.script().calls().size() > before + c.files_when_full + 1;
        },
        300ms));

    player.resume();
    ASSERT_TRUE(PipelineHarness::eventually([&] { return player.played().size() == 40; }));
    // The peak is taken over the whole playback, so it also catches a chunk let in before the
    // player had deleted one.
    EXPECT_LE(player.most_files(), c.files_when_full);
    // The tiny margin absorbs rounding when the lengths of the files are added up as doubles.
    EXPECT_LE(player.most_seconds(), 24.0 + 1e-9);
    // The worker has to be gone before the next case starts, since both cases use the same folder
    // and the same script.
    pipeline.stop(id);
    ASSERT_TRUE(pipeline.wait_workers_ended());
  }
}

// After the player ran dry the next chunks are held back until 8 s are ready.
TEST_F(Pipeline, HoldsChunksAfterThePlayerRanDryUntilEightSeconds) {
  sentences_last(1.0);
  std::vector<std::size_t> files_seen;  // the folder's audio files as each sentence starts rendering
  const fs::path folder = pipeline.chunk_folder();
  // This copy is taken before the script's function is replaced. The new function calls the old
  // one through it; calling through the script would recurse without end.
  auto tone = pipeline.script().audio;
  // files_seen is captured by reference and filled while the pipeline renders. The test must
  // therefore stop the session and wait for its worker before it reads the vector or lets it go
  // out of scope.
  pipeline.script().audio = [&files_seen, folder, tone](const std::string& text) {
    // The player plays the first chunk while the second sentence renders.
    if (text == "Sentence 1.") fs::remove(folder / "000000_0.wav");
    std::size_t files = 0;
    // Counting by extension leaves out temporary files, so a chunk counts once it has its final
    // name.
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.path().extension() == ".wav";
    // Sentence 0 sees an empty folder, and sentence 1 does too because chunk 0 was just deleted.
    // Sentences 2 to 8 see 0 because chunks 1 to 7 are held. Rendering sentence 8 brings the held
    // audio to 8 s, so sentence 9 sees 8 files, and then the count grows by one.
    files_seen.push_back(files);
    return tone(text);
  };
  const auto id = session_id(pipeline.start({{"sentences", sentences(numbered(12))}}));
  // Twelve chunks less the deleted one leave 11. Their 11 s stay below the 24 s backlog bound, so
  // flow control can't disturb the result.
  ASSERT_TRUE(PipelineHarness::eventually([&] { return pipeline.wav_files().size() == 11; }));
  pipeline.stop(id);
  ASSERT_TRUE(pipeline.wait_workers_ended());
  // Chunks 1 to 8 came out together once 8 s were held; 9 to 11 went straight out.
  EXPECT_EQ(files_seen, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 9, 10}));
}

TEST_F(Pipeline, HeldChunksGoOutWhenNothingMoreIsQueued) {
  // The three chunks after the first hold 3 s, well short of 8 s. Without a release on an empty
  // queue the end of a text would never be heard.
  sentences_last(1.0);
  const fs::path folder = pipeline.chunk_folder();
  auto tone = pipeline.script().audio;
  // Everything is captured by value because this test does not stop the session: the function
  // lives in the harness, which outlasts the locals of the test body.
  pipeline.script().audio = [folder, tone](const std::string& text) {
    if (text == "Sentence 1.") fs::remove(folder / "000000_0.wav");
    return tone(text);
  };
  pipeline.start({{"sentences", sentences(numbered(4))}});
  ASSERT_TRUE(PipelineHarness::eventually([&] { return pipeline.wav_files().size() == 3; }));
  EXPECT_EQ(pipeline.wav_files(), (std::vector<std::string>{"000001_1.wav", "000002_2.wav", "000003_3.wav"}));
}

TEST_F(Pipeline, StoppingWhileAChunkWaitsForRoomPublishesNothingMore) {
  sentences_last(1.0);
  const auto id = session_id(pipeline.start({{"sentences", sentences(numbered(30))}}));
  // 24 files wait for the player; the 25th sentence is rendered (cached) and waits for room.
  ASSERT_TRUE(PipelineHarness::eventually([&] {
    // The lock is held for one poll and released before the next, which leaves the renderer free
    // to add its entry. A lock that can't be had counts as "not yet".
    auto cache = pipeline.speech().state().render_cache.lock();
    return cache && (*cache)->entries.size() == 25;
  }));
  EXPECT_EQ(pipeline.stop(id).text, "null");
  ASSERT_TRUE(pipeline.wait_workers_ended());
  // This list includes files of any name, so 24 also means that the waiting chunk left no
  // temporary file behind.
  EXPECT_EQ(pipeline.all_files().size(), 24u);
  EXPECT_EQ(pipeline.all_files().back(), "000023_23.wav");
  EXPECT_EQ(pipeline.installed(), nullptr);
}

// A requested id is taken when it is ahead of the active one, as 50 is after 1. One that lags
// behind is replaced by the active id plus one, so 3 becomes 51 and ids never run backwards.
TEST_F(Pipeline, SessionIdsFollowTheActiveRenderId) {
  EXPECT_EQ(session_id(pipeline.start({{"sentences", json::array()}})), 1u);
  EXPECT_EQ(session_id(pipeline.start({{"sentences", json::array()}}, 50)), 50u);
  EXPECT_EQ(session_id(pipeline.start({{"sentences", json::array()}}, 3)), 51u);
  EXPECT_EQ(pipeline.speech().state().active_id->load(), 51u);
}

TEST_F(Pipeline, AppendAndStopOnlyReachTheInstalledCurrentSession) {
  Consumer player(pipeline.chunk_folder());
  // All blank: the session is installed with nothing to do and waits.
  const auto first = session_id(pipeline.start({{"sentences", sentences({" ", "\u00a0"})}}));
  // ASSERT is needed here because the session pointer is dereferenced below.
  ASSERT_NE(pipeline.installed(), nullptr);
  // A wrong id is answered with null like a good one, so the reply can't show whether the request
  // had an effect. The checks look at the installed session and at the rendered texts instead.
  EXPECT_EQ(pipeline.append(first + 1, sentences({"Wrong id."})).text, "null");
  EXPECT_EQ(pipeline.stop(first + 1).text, "null");
  EXPECT_EQ(pipeline.installed()->id(), first);
  EXPECT_EQ(pipeline.append(first, sentences({"Right id."})).text, "null");
  ASSERT_TRUE(PipelineHarness::eventually([&] { return player.played().size() == 1; }));
  // The blank sentences used up no chunk number, so the first text that renders is chunk 0.
  EXPECT_EQ(player.played()[0].name, "000000_0.wav");

  // A newer session replaces it; the old one's id is stale for append and stop.
  const auto second = session_id(pipeline.start({{"sentences", json::array()}}));
  EXPECT_EQ(pipeline.append(first, sentences({"Stale."})).text, "null");
  EXPECT_EQ(pipeline.stop(first).text, "null");
  // Stopping the first id has to leave the newer session in place; a late stop from an earlier
  // reading must not silence the current one.
  EXPECT_EQ(pipeline.installed()->id(), second);

  // Anything else advancing the active id makes the session stale too.
  ASSERT_EQ(pipeline.speech().call("set_active_tts_id", {{"id", 0}}).text, std::to_string(second + 1));
  EXPECT_EQ(pipeline.append(second, sentences({"Too late."})).text, "null");
  EXPECT_EQ(pipeline.stop(second).text, "null");
  EXPECT_EQ(pipeline.installed(), nullptr);
  ASSERT_TRUE(pipeline.wait_workers_ended());
  // One text reached the engine; the wrong, stale and late ones did not. The check comes after the
  // workers have ended, so no further render can slip in behind it.
  for (const auto& call : pipeline.script().calls()) EXPECT_EQ(call.text, "Right id.");
}

TEST_F(Pipeline, SpeakersAreResolvedForTheModel) {
  Consumer player(pipeline.chunk_folder());
  // A missing sid and one that the voice does not offer are treated differently: for Kitten the
  // first gives speaker 0 and the second, here 3, gives speaker 1.
  const std::vector<std::tuple<json, json, std::int32_t>> cases{
      {json(), json(), 0},                 // Korvex, no sid
      {"kitten_mini_en_v0_8", json(), 0},  // Kitten, no sid
      {"kitten_mini_en_v0_8", 3, 1},       // Kitten does not offer 3
      {"kitten_mini_en_v0_8", 7, 7},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [model, sid, speaker] = cases[i];
    // The case number keeps the texts different, so that each case causes a render of its own and
    // call i belongs to case i.
    json payload{{"sentences", sentences({"Speaker case " + std::to_string(i) + "."})}};
    if (!model.is_null()) payload["modelId"] = model;
    if (!sid.is_null()) payload["sid"] = sid;
    pipeline.start(payload);
    // Rendering runs beside the test, so call i has to have started before it is read from the
    // list.
    ASSERT_TRUE(pipeline.script().wait_started(i + 1));
    EXPECT_EQ(pipeline.script().calls()[i].sid, speaker) << i;
  }
}

TEST_F(Pipeline, RejectsWhatItCannotStart) {
  // Model problems come back as plain messages, malformed payloads as messages that name the
  // command and the field. The model cases tell an id nobody knows from a known voice whose files
  // are not installed.
  const std::vector<std::pair<json, std::string>> cases{
      {{{"sentences", json::array()}, {"modelId", "nope"}}, "Unknown TTS model id: nope"},
      {{{"sentences", json::array()}, {"modelId", "supertonic_3_int8"}},
       "TTS voice files are missing in " + pipeline.speech().model_folder(TtsModel::Supertonic3Int8).string() +
           ". Download the voice again."},
      {{{"sentences", json::array({{{"index", 0}}})}},
       "invalid args `payload` for command `tts_pipeline_start`: missing field `text`"},
      {{{"sentences", json::array({{{"index", -1}, {"text", "x"}}})}},
       "invalid args `payload` for command `tts_pipeline_start`: invalid value: integer `-1`, expected u32"},
      {{{"sentences", "One."}},
       "invalid args `payload` for command `tts_pipeline_start`: invalid type: string \"One.\", expected a sequence"},
      {{{"sentences", json::array()}, {"playbackRate", "fast"}},
       "invalid args `payload` for command `tts_pipeline_start`: invalid type: string \"fast\", expected f64"},
  };
  for (const auto& [payload, message] : cases) EXPECT_EQ(tts_test::failure_text(pipeline.start(payload)), message);
  // This goes to the dispatcher directly, because the harness's own start supplies startIndex and
  // would hide the missing field.
  EXPECT_EQ(tts_test::failure_text(
                pipeline.speech().call("tts_pipeline_start", {{"payload", {{"sentences", json::array()}}}})),
            "invalid args `payload` for command `tts_pipeline_start`: missing field `startIndex`");
  // A missing payload is reported in another form than a missing field inside the payload, as the
  // next check shows.
  EXPECT_EQ(tts_test::failure_text(pipeline.speech().call("tts_pipeline_stop", json::object())),
            "command tts_pipeline_stop missing required key payload");
  EXPECT_EQ(tts_test::failure_text(pipeline.speech().call("tts_pipeline_append", {{"payload", {{"sessionId", 1}}}})),
            "invalid args `payload` for command `tts_pipeline_append`: missing field `sentences`");
  // The unknown model was refused before the active id moved.
  EXPECT_EQ(pipeline.speech().state().active_id->load(), 0u);
  EXPECT_EQ(pipeline.installed(), nullptr);
}

// The worker's thread carries the session id in its name, cut to 15 bytes.
TEST_F(Pipeline, TheWorkerThreadIsNamedAfterItsSession) {
  EXPECT_EQ(tts_pipeline::worker_thread_name(7), "tts-pipeline-7");
  // The full name would be "tts-pipeline-4000000000". Linux keeps 15 bytes of a thread name plus
  // the closing zero, so two digits of the id survive.
  EXPECT_EQ(tts_pipeline::worker_thread_name(4000000000u), "tts-pipeline-40");
  const auto thread_names = [] {
    std::set<std::string> names;
    // Linux lists each thread of the process as a folder here, with its name in "comm". A thread
    // that ends during the walk may leave an empty name in the set, which does no harm to the
    // lookups.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      names.insert(name);
    }
    return names;
  };
  // The id is far ahead of the active one and so is taken as it stands, which makes the shortened
  // name predictable.
  const auto id = session_id(pipeline.start({{"sentences", json::array()}}, 4000000000u));
  EXPECT_TRUE(thread_names().contains("tts-pipeline-40"));
  pipeline.stop(id);
  ASSERT_TRUE(pipeline.wait_workers_ended());
  // The kernel can go on listing a thread for a moment after its work is done, so its
  // disappearance is polled for.
  ASSERT_TRUE(PipelineHarness::eventually([&] { return !thread_names().contains("tts-pipeline-40"); }));
}

}  // namespace
}  // namespace pipeline_test
