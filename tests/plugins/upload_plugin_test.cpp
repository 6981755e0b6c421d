/*
 * Runs the upload plugin's download command against a loopback server and looks at three results:
 * the file on disk, the events on the progress channel and the requests the server saw. The
 * harness supplies a folder the plugin may write to, and listing it reveals partial files. The
 * tests go from a full download to failures that must keep an older file, and on to arguments that
 * are refused before anything is sent.
 */
#include "shell/plugins/upload.h"

#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"
#include "loopback_server.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct UploadHarness : Harness {
  UploadHarness() : Harness(plugins(std::make_unique<shell::plugins::UploadPlugin>())) {
    // The download does not create missing folders, as the no-folder case shows, so the target's
    // parent has to exist beforehand.
    fs::create_directories(paths().local_data / "store-downloads");
  }
  fs::path target() const { return paths().local_data / "store-downloads/book.epub"; }
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target().parent_path())) names.push_back(entry.path().filename());
    return names;
  }
};

// The pattern repeats every 251 bytes, which does not divide the 16 KiB pieces: the first piece
// starts with 0, the second with 131. Pieces that are swapped or written twice therefore change
// the content.
std::string book_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  return bytes;
}

TEST(UploadPlugin, StreamsTheBodyToTheFileAndReportsProgress) {
  const std::string body = book_bytes(64 * 1024);
  LoopbackServer server([&](const std::string&) {
    return LoopbackServer::Response{
        200, body, {{"Content-Type", "application/epub+zip"}}, 16 * 1024, std::chrono::milliseconds(150)};
  });
  UploadHarness h;
  EXPECT_EQ(h.value("plugin:upload|download", {{"url", server.url("/books/1.epub")},
                                               {"filePath", h.target().string()},
                                               {"headers", {{"Accept", "application/epub+zip"}}},
                                               {"onProgress", "__CHANNEL__:7"}}),
            nullptr);
  std::ifstream in(h.target(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
  // The book is the sole entry, so no temporary file outlives a successful download.
  EXPECT_EQ(h.folder(), std::vector<std::string>{"book.epub"});

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /books/1.epub HTTP/1.1\r\n"));
  EXPECT_NE(requests[0].find("Accept: application/epub+zip\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("User-Agent: Ovrel/0.1.58\r\n"), std::string::npos);

  // Progress arrives on the channel's event, in order, adding up to the body.
  ASSERT_TRUE(eventually([&] {
    const auto events = h.events().events();
    return !events.empty() && events.back().second["progressTotal"] == body.size();
  }));
  const auto events = h.events().events();
  EXPECT_GE(events.size(), 3u);
  // Starting at 0 and demanding a strict rise rules out an empty first message and a repeated
  // total. The sum of the single steps must then reach the body's size as well.
  std::int64_t sum = 0, last_total = 0;
  for (const auto& [event, message] : events) {
    EXPECT_EQ(event, "__channel__:7");
    EXPECT_EQ(message["total"], body.size());
    sum += message["progress"].get<std::int64_t>();
    EXPECT_GT(message["progressTotal"].get<std::int64_t>(), last_total);
    last_total = message["progressTotal"];
  }
  EXPECT_EQ(sum, static_cast<std::int64_t>(body.size()));
}

TEST(UploadPlugin, AFailedDownloadLeavesNothingBehind) {
  LoopbackServer server([](const std::string& request) {
    if (request.starts_with("GET /moved"))
      return LoopbackServer::Response{302, "", {{"Location", "file:///etc/passwd"}}};
    return LoopbackServer::Response{404, "not here"};
  });
  UploadHarness h;
  // The unnamed stream closes at the end of the statement, so the old copy is on disk before the
  // download starts.
  std::ofstream(h.target()) << "older copy";
  EXPECT_EQ(
      h.call("plugin:upload|download", {{"url", server.url("/missing.epub")}, {"filePath", h.target().string()}}).text,
      "download failed: the server answered with status 404");
  auto moved = h.call("plugin:upload|download", {{"url", server.url("/moved")}, {"filePath", h.target().string()}});
  EXPECT_EQ(moved.kind, shell::Reply::Kind::Failure);
  EXPECT_TRUE(moved.text.starts_with("download failed: ")) << moved.text;
  std::ifstream in(h.target());
  // Two failed downloads to the same path later, the old content is still there: the target is not
  // touched until a download has succeeded.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older copy");
  EXPECT_EQ(h.folder(), std::vector<std::string>{"book.epub"});

  const fs::path no_folder = h.paths().local_data / "no-folder/x.epub";
  // The server would answer 404 for this address too, yet the write error is what comes back, so
  // the file is opened before the status is judged.
  EXPECT_EQ(h.call("plugin:upload|download", {{"url", server.url("/x")}, {"filePath", no_folder.string()}}).text,
            "download failed: cannot write " + no_folder.string() + ": No such file or directory");
}

TEST(UploadPlugin, RefusesTargetsOutsideTheScopeAndOtherSchemes) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::Response{200, "x"}; });
  UploadHarness h;
  // The second path lies under the local data folder and is still forbidden. The third begins in
  // the allowed folder but climbs out of it through "..", so comparing the beginning of the path
  // would not be enough.
  for (const fs::path& target : {h.home() / "outside.epub", h.paths().local_data / "EBWebView/x",
                                 h.paths().local_data / "store-downloads/../../../outside.epub"}) {
    auto reply = h.call("plugin:upload|download", {{"url", server.url("/x")}, {"filePath", target.string()}});
    EXPECT_TRUE(reply.text.starts_with("forbidden path: ")) << reply.text;
  }
  // The path is judged before the request, so a forbidden target causes no traffic.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(h.home() / "outside.epub"));
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://x"}) {
    EXPECT_EQ(h.call("plugin:upload|download", {{"url", url}, {"filePath", h.target().string()}}).text,
              "invalid args `url` for command `plugin:upload|download`: only http and https URLs can be downloaded");
  }
  // A line break inside the value would start a new header line in the request, so the header is
  // refused by name.
  EXPECT_EQ(
      h.call("plugin:upload|download",
             {{"url", server.url("/x")}, {"filePath", h.target().string()}, {"headers", {{"X-A", "b\r\nHost: evil"}}}})
          .text,
      "invalid args `headers` for command `plugin:upload|download`: header X-A is not a valid header");
  EXPECT_EQ(h.call("plugin:upload|download",
                   {{"url", server.url("/x")}, {"filePath", h.target().string()}, {"onProgress", "7"}})
                .text,
            "invalid args `onProgress` for command `plugin:upload|download`: not a channel: string \"7\"");
}

}  // namespace
