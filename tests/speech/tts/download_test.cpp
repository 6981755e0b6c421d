// download_tts_models and cancel_tts_model_download against a real HTTP
// server on 127.0.0.1: the events and their order, the throttle, the
// endings, the checks of published files, and what is left on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "archive_maker.h"
#include "download.h"
#include "http_server.h"
#include "speech_harness.h"
#include "tts/model.h"

namespace tts_test {
namespace {

using namespace std::chrono_literals;
using tts::TtsModel;

constexpr const char* kEvent = "tts-download-progress";
constexpr const char* kKittenArchive = "kitten-mini-en-v0_8-ovrel-1.tar.bz2";
// These texts are compared whole with the events, so the order of the members and the "100.0" form
// of the percentage are part of the contract.
const std::string kReady = R"({"file":"all","downloaded":0,"total":0,"percent":100.0,"status":"ready"})";
const std::string kCancelled = R"({"file":"all","downloaded":0,"total":0,"percent":0.0,"status":"cancelled"})";
const std::string kError = R"({"file":"all","downloaded":0,"total":0,"percent":0.0,"status":"error"})";

// Runs downloads against a local server through a catalogue the test controls. SetUp gives each
// Korvex file and the Kitten archive a good answer; a test then overrides a route or a catalogue
// field to produce the case it wants.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests call SetUp again between cases. Without this reset the loop below would append
    // the Korvex files a second time and keep an earlier case's settings.
    catalogue = {};
    korvex_bodies.clear();
    catalogue.kitten_base = server.url("/tts");
    catalogue.supertonic_base = server.url("/releases");
    catalogue.korvex_base = server.url("/korvex");
    // Well above the 10 seconds the gated tests wait, so a reply held back on purpose doesn't end
    // as a stall.
    catalogue.stall_seconds = 60;
    // Five small files; the first large enough for many progress steps.
    const std::string contents[] = {std::string(300'000, 'w'), "tokenizer", "voice f1", "voice m1", "licence"};
    // Contents are matched to the published names by index, so the order of KORVEX_FILES decides
    // which file gets the large body.
    for (std::size_t i = 0; i < tts::KORVEX_FILES.size(); ++i) {
      const std::string name(tts::KORVEX_FILES[i].name);
      korvex_bodies[name] = contents[i];
      // Digest and size come from the very bytes the server sends, so an unchanged route passes
      // the checks.
      catalogue.korvex_files.push_back({name, sha256_hex(contents[i]), contents[i].size()});
      server.route("/korvex/" + name, ok(contents[i]));
    }
    use_catalogue();
    server.route(std::string("/tts/") + kKittenArchive, ok(make_tar_bz2(kitten_entries())));
  }

  // Hands the state a copy, so a later change to the fixture's catalogue has no effect until this
  // is called again.
  void use_catalogue() { speech.state().download_catalogue = std::make_shared<tts::DownloadCatalogue>(catalogue); }

  shell::Reply download(const char* model) {
    // A null model sends no modelId at all, which selects the Korvex voice.
    return speech.call("download_tts_models", model ? json{{"modelId", model}} : json::object());
  }
  std::vector<json> events() {
    std::vector<json> parsed;
    for (const auto& text : speech.events(kEvent)) parsed.push_back(json::parse(text));
    return parsed;
  }
  fs::path root() const { return speech.data_folder() / "kokoro-models"; }
  // The archive looked for is the Kitten one whichever model is passed; for Korvex the folder
  // check is the one that matters.
  bool nothing_left(TtsModel model) const {
    return !fs::exists(speech.model_folder(model)) && !fs::exists(root() / kKittenArchive);
  }

  SpeechHarness speech;
  HttpServer server;
  tts::DownloadCatalogue catalogue;
  std::map<std::string, std::string> korvex_bodies;
};

TEST_F(Download, KorvexFilesArriveCheckedWithOneTotalAndAGrowingCount) {
  speech.install(TtsModel::KittenMiniEnV08);
  // Engines and a fingerprint are put in place first, so that the checks at the end can show the
  // new download clearing them.
  ASSERT_EQ(speech.call("warm_tts_engine", {{"modelId", "kitten_mini_en_v0_8"}}).text, "true");
  speech.call("render_tts_preview", {{"text", "Hi."}, {"modelId", "kitten_mini_en_v0_8"}});
  (*speech.state().asset_hashes.lock())->emplace(TtsModel::KorvexEn35m, "old");

  const shell::Reply reply = download(nullptr);
  ASSERT_EQ(reply.kind, shell::Reply::Kind::Json) << reply.text;
  EXPECT_EQ(reply.text, "null");
  for (const auto& [name, body] : korvex_bodies) {
    std::ifstream in(speech.model_folder(TtsModel::KorvexEn35m) / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body) << name;
  }
  const auto texts = speech.events(kEvent);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.back(), kReady);
  // The bodies add up to 300,000 + 9 + 8 + 8 + 7 = 300,032 bytes, and each progress event must
  // carry that sum as its total, not the size of the current file.
  std::uint64_t total = 0, last = 0;
  for (const auto& file : catalogue.korvex_files) total += *file.size;
  std::set<std::string> files;
  // Stops one short of the end, since the last event is the ready one checked above.
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    const json event = json::parse(texts[i]);
    EXPECT_EQ(event["status"], "downloading");
    EXPECT_EQ(event["total"], total);
    // The count runs on across files; starting again at zero for the second file would fail here.
    EXPECT_GE(event["downloaded"].get<std::uint64_t>(), last);
    last = event["downloaded"];
    files.insert(event["file"]);
  }
  EXPECT_EQ(last, total);
  // Only the first and last names are required. The small files are far below one percent of the
  // total (3,000 bytes), so those in between may pass without an event of their own.
  EXPECT_EQ(files.count("korvex-en-35m.fp16.safetensors"), 1u);
  EXPECT_EQ(files.count("WEIGHTS_LICENSE.md"), 1u);  // the last step names the last file
  // Whole percentages 0 to 100 make 101 events, and the ready event makes 102.
  EXPECT_LE(texts.size(), 102u);                     // one per whole percent at most

  // Everything built from the old files is gone; other fingerprints stay.
  for (std::size_t slot = 0; slot < tts::kEngineSlotCount; ++slot) EXPECT_FALSE(slot_model(speech.state(), slot));
  EXPECT_FALSE((*speech.state().asset_hashes.lock())->contains(TtsModel::KorvexEn35m));
  EXPECT_TRUE((*speech.state().asset_hashes.lock())->contains(TtsModel::KittenMiniEnV08));
  EXPECT_FALSE(speech.state().download_active);

  const auto requests = server.requests();
  // One request for each file and no more.
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& request : requests) EXPECT_EQ(request.headers.at("user-agent"), "ovrel-app/1.0");
}

TEST_F(Download, AnArchiveIsUnpackedIntoItsFolderAndRemoved) {
  ASSERT_EQ(download("kitten_mini_en_v0_8").text, "null");
  EXPECT_TRUE(tts::model_files_present(speech.model_folder(TtsModel::KittenMiniEnV08), TtsModel::KittenMiniEnV08));
  EXPECT_FALSE(fs::exists(root() / kKittenArchive));
  const auto texts = speech.events(kEvent);
  // The opening event, at least one step of progress, the extracting event and the ready event.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(
      texts.front(),
      R"({"file":"kitten-mini-en-v0_8-ovrel-1.tar.bz2","downloaded":0,"total":0,"percent":0.0,"status":"downloading"})");
  // Packs the same entries again just to learn the length, which relies on make_tar_bz2 giving
  // equally long output for equal input.
  const auto size = std::to_string(make_tar_bz2(kitten_entries()).size());
  // The extracting event repeats the byte count of the finished transfer as both downloaded and
  // total.
  EXPECT_EQ(texts[texts.size() - 2], R"({"file":"Extracting...","downloaded":)" + size + R"(,"total":)" + size +
                                         R"(,"percent":100.0,"status":"extracting"})");
  EXPECT_EQ(texts.back(), kReady);
}

TEST_F(Download, AnInstalledModelAnswersOneReadyEventEvenWhileAnotherDownloads) {
  // A gated route sends part of its body and holds the rest until release_gate, which keeps this
  // download running for as long as the test needs.
  server.route(std::string("/tts/") + kKittenArchive, gated(make_tar_bz2(kitten_entries())));
  auto running = speech.call_async("download_tts_models", {{"modelId", "kitten_mini_en_v0_8"}});
  // Waiting for the gate ensures that the first download is under way before the other calls are
  // made.
  ASSERT_TRUE(server.wait_gated());
  // The running download's own progress events may still arrive meanwhile.
  const auto ready_events = [&] {
    // Counts only ready events, because progress of the running download may be mixed in.
    const auto texts = speech.events(kEvent);
    return std::count(texts.begin(), texts.end(), kReady);
  };

  // With its files already on disk, Korvex needs no transfer, so the busy downloader doesn't stand
  // in its way.
  speech.install(TtsModel::KorvexEn35m);
  EXPECT_EQ(download(nullptr).text, "null");
  EXPECT_EQ(ready_events(), 1);

  // A second download of a missing model is refused without an event.
  const shell::Reply refused = download("supertonic_3_int8");
  EXPECT_EQ(failure_text(refused), "Download already in progress");
  for (const auto& text : speech.events(kEvent)) EXPECT_EQ(text.find("supertonic"), std::string::npos) << text;
  EXPECT_EQ(ready_events(), 1);

  server.release_gate();
  // A bounded wait turns a download that never finishes into a test failure here.
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(running.get().text, "null");
  EXPECT_EQ(speech.events(kEvent).back(), kReady);
}

TEST_F(Download, ACancelDuringTheTransferLeavesNothing) {
  // A cancel with nothing running changes nothing.
  EXPECT_EQ(speech.call("cancel_tts_model_download").text, "null");
  // A flag left set by an idle cancel could end the next download as soon as it starts.
  EXPECT_FALSE(speech.state().download_cancel);

  // The body is no archive, which doesn't matter: the cancel comes while its second half is still
  // held back.
  server.route(std::string("/tts/") + kKittenArchive, gated(std::string(2'000'000, 'x')));
  auto running = speech.call_async("download_tts_models", {{"modelId", "kitten_mini_en_v0_8"}});
  ASSERT_TRUE(server.wait_gated());
  // The gate is never opened in this test, so the download has to end because of the cancel and
  // not because the body arrived.
  EXPECT_EQ(speech.call("cancel_tts_model_download").text, "null");
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(failure_text(running.get()), "Download cancelled");
  const auto texts = speech.events(kEvent);
  // Exactly one cancelled event, and nothing may follow it.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kCancelled), 1);
  EXPECT_EQ(texts.back(), kCancelled);
  EXPECT_TRUE(nothing_left(TtsModel::KittenMiniEnV08));
  EXPECT_FALSE(speech.state().download_active);
  EXPECT_FALSE(speech.state().download_cancel);
}

TEST_F(Download, ACancelDuringUnpackingLeavesNothing) {
  std::vector<std::string> events;
  tts::TtsState& state = speech.state();
  // Cancelling from inside the extracting event places the cancel after the transfer and before
  // the unpacking is done, with no dependence on timing.
  const tts::ProgressSink sink = [&](const tts::TtsDownloadProgress& progress) {
    events.push_back(tts::progress_json(progress));
    if (progress.status == "extracting") tts::cancel_download(state);
  };
  // Calls download_model directly, since the test needs a sink of its own to react to an event.
  auto result = tts::download_model(state, root(), "kitten_mini_en_v0_8", sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download cancelled");
  EXPECT_EQ(std::count(events.begin(), events.end(), kCancelled), 1);
  EXPECT_EQ(events.back(), kCancelled);
  EXPECT_TRUE(nothing_left(TtsModel::KittenMiniEnV08));
}

TEST_F(Download, WithoutAContentLengthEventsCountMebibytes) {
  const std::string body(3 * 1'048'576, 'z');
  server.route(std::string("/tts/") + kKittenArchive, without_length(body));
  // Without a length the transfer still completes; it is the unpacking that fails, as the body is
  // only repeated letters.
  EXPECT_EQ(failure_text(download("kitten_mini_en_v0_8")).rfind("Extract error: ", 0), 0u);
  std::vector<std::uint64_t> steps;
  for (const json& event : events()) {
    // Leaves out the opening event at zero bytes and the closing error event, neither of which is
    // a step.
    if (event["status"] != "downloading" || event["downloaded"] == 0) continue;
    EXPECT_EQ(event["total"], 0);
    // With no known total the percentage stays at zero, and still has to be written as a float.
    EXPECT_EQ(event["percent"].dump(), "0.0");
    // Integer division: an event below 1,048,576 bytes gives 0, and the full 3,145,728 bytes give
    // 3.
    steps.push_back(event["downloaded"].get<std::uint64_t>() / 1'048'576);
  }
  // One early event, then one for each mebibyte reached. More frequent events would show up as
  // repeated numbers.
  EXPECT_EQ(steps, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(speech.events(kEvent).back(), kError);
  EXPECT_TRUE(nothing_left(TtsModel::KittenMiniEnV08));
}

// How to add a case: a route for the Kitten archive (or a Korvex file) and
// the exact rejection the download must give.
TEST_F(Download, FailuresRemoveWhatWasWrittenAndSendOneErrorEvent) {
  const std::string archive = std::string("/tts/") + kKittenArchive;
  std::vector<ArchiveEntry> missing_voices = kitten_entries();
  // Leaves a valid archive that unpacks without error but lacks one required file.
  std::erase_if(missing_voices, [](const ArchiveEntry& e) { return e.path.ends_with("voices.bin"); });
  const struct {
    const char* name;
    const char* model;
    std::string path;
    Route route;
    std::string message;  // exact, or a prefix when it ends with "…"
  } cases[] = {
      {"not found", "kitten_mini_en_v0_8", archive, answer(404, "gone"),
       "Download failed: The requested URL returned error: 404"},
      {"server error", "kitten_mini_en_v0_8", archive, answer(500, "oops"),
       "Download failed: The requested URL returned error: 500"},
      {"redirect away from https", "kitten_mini_en_v0_8", archive, redirect("http://example.com/x"),
       "Download failed: refusing an address that is not HTTPS: http://example.com/x"},
      {"redirect loop", "kitten_mini_en_v0_8", archive, redirect(server.url(archive)),
       "Download failed: too many redirects"},
      {"stalled halfway", "kitten_mini_en_v0_8", archive, gated(std::string(100'000, 'h')),
       "Download error: Operation too slow…"},
      {"not an archive", "kitten_mini_en_v0_8", archive, ok("plain text"), "Extract error: …"},
      {"archive without a required file", "kitten_mini_en_v0_8", archive, ok(make_tar_bz2(missing_voices)),
       "Model extracted but required files are missing for KittenMiniEnV08. Found: …"},
      {"archive with an empty folder", "kitten_mini_en_v0_8", archive,
       ok(make_tar_bz2({{"kitten-mini-en-v0_8", ArchiveEntry::Kind::Folder, ""}})),
       "Model extracted but required files are missing for KittenMiniEnV08. Found: no files"},
      {"one changed byte", nullptr, "/korvex/tokenizer.model", ok("tokenizeR"),
       "tokenizer.model did not match the published file. Try the download again."},
      {"one byte more", nullptr, "/korvex/korvex-en-m1.npy", ok("voice m1!"),
       "korvex-en-m1.npy did not match the published file. Try the download again."},
      {"a missing file", nullptr, "/korvex/WEIGHTS_LICENSE.md", answer(404, ""),
       "Download failed: The requested URL returned error: 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // every route back to its good answer
    // Keeps the stalled case short. It must come after SetUp, which puts 60 back, and before
    // use_catalogue, which passes it on.
    catalogue.stall_seconds = 1;
    use_catalogue();
    server.route(c.path, c.route);
    const std::string message = failure_text(download(c.model));
    if (c.message.ends_with("…")) {
      // The ellipsis is one character but three bytes in UTF-8, so dropping three bytes leaves the
      // prefix: "Extract error: …" becomes "Extract error: ".
      EXPECT_EQ(message.rfind(c.message.substr(0, c.message.size() - 3), 0), 0u) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(speech.events(kEvent).back(), kError);
    const TtsModel model = c.model ? TtsModel::KittenMiniEnV08 : TtsModel::KorvexEn35m;
    // Besides checking the removal, this keeps the cases independent: files left behind could make
    // the next download take the model for installed.
    EXPECT_TRUE(nothing_left(model));
    EXPECT_FALSE(speech.state().download_active);
  }
}

TEST_F(Download, TheFoundListNamesWhatTheArchiveHeld) {
  std::vector<ArchiveEntry> entries = kitten_entries();
  std::erase_if(entries, [](const ArchiveEntry& e) {
    // Drops guesser.fst, both .txt files and voices.bin, so that model.onnx is the only file in
    // the folder and the message can be compared whole.
    return e.path.ends_with(".fst") || e.path.ends_with(".txt") || e.path.ends_with(".bin");
  });
  server.route(std::string("/tts/") + kKittenArchive, ok(make_tar_bz2(entries)));
  EXPECT_EQ(failure_text(download("kitten_mini_en_v0_8")),
            "Model extracted but required files are missing for KittenMiniEnV08. Found: model.onnx");
}

TEST_F(Download, RedirectsAreFollowedAndSlowSteadyBodiesComplete) {
  const std::string body = make_tar_bz2(kitten_entries());
  server.route(std::string("/tts/") + kKittenArchive, redirect(server.url("/elsewhere/archive")));
  // The last argument is a twentieth of the body plus one, so it can't be zero: 1,000 bytes would
  // give 51.
  server.route("/elsewhere/archive", drip(body, 20ms, body.size() / 20 + 1));
  // A limit of one second shows that a body arriving slowly but steadily isn't taken for a stall.
  catalogue.stall_seconds = 1;
  use_catalogue();
  EXPECT_EQ(download("kitten_mini_en_v0_8").text, "null");
  const auto requests = server.requests();
  // The original address and then the redirect target, each asked for once.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/elsewhere/archive");
}

TEST_F(Download, APublishedArchiveDigestIsChecked) {
  const std::string body = make_tar_bz2(kitten_entries());
  // A well-formed digest of different bytes, so the archive arrives whole and only the comparison
  // can refuse it.
  catalogue.kitten_archive_sha256 = sha256_hex(body + "x");
  use_catalogue();
  EXPECT_EQ(failure_text(download("kitten_mini_en_v0_8")),
            "kitten-mini-en-v0_8-ovrel-1.tar.bz2 did not match the published file. Try the download again.");
  // Also a precondition for the second half: the retry with the right digest has to start from an
  // empty place.
  EXPECT_TRUE(nothing_left(TtsModel::KittenMiniEnV08));
  catalogue.kitten_archive_sha256 = sha256_hex(body);
  use_catalogue();
  EXPECT_EQ(download("kitten_mini_en_v0_8").text, "null");
}

TEST_F(Download, UnknownModelsAndPlainHttpElsewhereAreRefused) {
  // Ids are matched with their case: the capital K alone makes this one unknown.
  EXPECT_EQ(failure_text(download("Kitten_mini_en_v0_8")), "Unknown TTS model id: Kitten_mini_en_v0_8");
  // An unknown id is refused before any event is sent, unlike a failed transfer, which ends with
  // an error event.
  EXPECT_TRUE(speech.events(kEvent).empty());
  // HTTPS is accepted for an outside host, while plain HTTP passes only for this machine:
  // localhost, the IPv6 loopback and addresses in 127.x.x.x, with or without a port.
  for (const char* address : {"https://example.com/a", "http://127.0.0.1:9/a", "http://localhost/a",
                              "http://[::1]:80/a", "http://127.1.2.3/a"}) {
    EXPECT_TRUE(tts::download_address_allowed(address)) << address;
  }
  for (const char* address : {"http://example.com/a", "http://127.0.0.1.example.com/a", "ftp://127.0.0.1/a",
                              "file:///etc/passwd", "http://10.0.0.1/a"}) {
    EXPECT_FALSE(tts::download_address_allowed(address)) << address;
  }
}

TEST_F(Download, AKorvexFileLargerThanPublishedStopsAtItsSize) {
  // Far more than the published 300,000 bytes; the server holds the second half
  // back, so the download must end on what it has, not at the body's end.
  const std::string name(tts::KORVEX_FILES[0].name);
  const std::uint64_t published = *catalogue.korvex_files[0].size;
  // A declared length can reveal the excess from the headers; without one it shows only by
  // counting the bytes as they arrive. Both ways must end with the same message.
  for (const bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "with Content-Length" : "without Content-Length");
    // Restores the good routes and the catalogue, so the second round starts like the first.
    SetUp();
    Route oversized = gated(std::string(8'000'000, 'w'));
    oversized.content_length = declared;
    server.route("/korvex/" + name, oversized);
    EXPECT_EQ(failure_text(download(nullptr)), name + " did not match the published file. Try the download again.");
    std::uint64_t most = 0;
    for (const json& event : events()) most = std::max(most, event["downloaded"].get<std::uint64_t>());
    // Progress may not count past the published size, even though more bytes than that were on
    // offer.
    EXPECT_LE(most, published);
    EXPECT_EQ(speech.events(kEvent).back(), kError);
    EXPECT_TRUE(nothing_left(TtsModel::KorvexEn35m));
    EXPECT_FALSE(speech.state().download_active);
  }
  // Frees the replies still held at the gate. Both downloads have ended by now without needing it.
  server.release_gate();
}

TEST_F(Download, WithoutPublishedKorvexDigestsNothingIsRequested) {
  // Spoils one entry out of five: a single file without a usable digest is enough to refuse the
  // whole voice.
  catalogue.korvex_files[3].sha256 = std::string(64, '0');
  use_catalogue();
  EXPECT_EQ(failure_text(download("korvex_en_35m")),
            "This build has no published checksums for the Korvex voice, so it cannot be downloaded.");
  // The error event is the only one, so the refusal comes before any progress is announced.
  EXPECT_EQ(speech.events(kEvent), std::vector<std::string>{kError});
  // The digests are checked before the network is used, not after the first file has arrived.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(nothing_left(TtsModel::KorvexEn35m));
  EXPECT_FALSE(speech.state().download_active);
  // The archives have no such digests to miss.
  EXPECT_EQ(download("kitten_mini_en_v0_8").text, "null");
}

// A folded header line (one that starts with a blank) on a response that
// follows another on the same transfer: every request has a handle of its
// own, so nothing of the earlier response is touched. Debian's libcurl
// refuses the folded line as the first header ("A libcurl function was given
// a bad argument"); another may accept it. Either way the transfer completes
// or fails cleanly: under the asan preset, a reused handle reads freed memory here.
TEST_F(Download, AFoldedHeaderAfterAnEarlierResponseIsReadSafely) {
  // The line after the status line starts with a blank, which marks it as the continuation of a
  // header although none came before it. The rest is an ordinary reply with a five-byte body.
  const std::string folded = "HTTP/1.1 200 OK\r\n X: a\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
  server.route("/hop", raw("HTTP/1.1 302 F\r\nLocation: /n\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  server.route("/n", raw(folded));
  server.route("/first", ok("hello"));
  server.route("/second", raw(folded));
  // The same client serves all four fetches below, because the case depends on one reply following
  // another.
  auto client = tts::HttpClient::create(5);
  ASSERT_TRUE(client);
  const std::atomic<bool> cancel{false};
  const tts::ProgressSink sink = [](const tts::TtsDownloadProgress&) {};
  fs::create_directories(root());
  const fs::path file = root() / "fetched";
  const auto fetch = [&](const std::string& path) -> std::string {
    // A new tracker for each fetch keeps the counts of one download out of the next.
    tts::DownloadProgressTracker tracker;
    const auto outcome = (*client)->download_to_file(server.url(path), file, "fetched", nullptr, tracker, cancel, sink);
    std::ifstream in(file, std::ios::binary);
    const std::string body(std::istreambuf_iterator<char>(in), {});
    // Removed after each read, so a failed fetch can't pass off the previous body as its own.
    fs::remove(file);
    // The outcome holds either an error message or the number of bytes written. Folding both into
    // one string lets each fetch be checked with a single comparison, such as "5 bytes: hello".
    if (const auto* message = std::get_if<std::string>(&outcome)) return *message;
    return std::to_string(std::get<std::uint64_t>(outcome)) + " bytes: " + body;
  };
  const auto completes_or_fails_cleanly = [](const std::string& outcome) {
    // Both endings are accepted, as libcurl builds differ on the folded line. A wrong body or byte
    // count still fails.
    return outcome == "5 bytes: hello" || outcome.rfind("Download failed: ", 0) == 0;
  };
  // One download led by a redirect to the folded reply.
  EXPECT_PRED1(completes_or_fails_cleanly, fetch("/hop"));
  // Two downloads on one client, the second answered with the folded reply.
  EXPECT_EQ(fetch("/first"), "5 bytes: hello");
  EXPECT_PRED1(completes_or_fails_cleanly, fetch("/second"));
  // The client is still good for the next file.
  EXPECT_EQ(fetch("/first"), "5 bytes: hello");
  // /hop, /n, /first, /second and /first again: the redirect adds one request to the four fetches,
  // and none is repeated after a failure.
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST(DownloadProgress, IsWrittenWithItsMembersInOrderAndPercentAsAFloat) {
  // The percentage is given as the integer 100 and must still come out as 100.0.
  EXPECT_EQ(tts::progress_json({"all", 0, 0, 100, "ready"}), kReady);
  // Quotes in a file name have to be escaped, and a fraction is kept as it is: 5 of 200 bytes is
  // 2.5 percent.
  EXPECT_EQ(tts::progress_json({"a \"b\".npy", 5, 200, 2.5, "downloading"}),
            R"({"file":"a \"b\".npy","downloaded":5,"total":200,"percent":2.5,"status":"downloading"})");
}

}  // namespace
}  // namespace tts_test
