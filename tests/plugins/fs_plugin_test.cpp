#include "shell/plugins/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"
#include "shell/plugins/dialog.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct FsHarness : Harness {
  FsHarness() : Harness(plugins(std::make_unique<shell::plugins::FsPlugin>())) {}
};

std::vector<std::uint8_t> every_byte() {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256 * 3; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 % 256));
  return bytes;
}

TEST(FsPlugin, WritesAndReadsBytesExactlyBelowTheDataFolder) {
  FsHarness h;
  const auto bytes = every_byte();
  const json at_books = {{"baseDir", "AppLocalData"}};
  EXPECT_EQ(
      h.value("plugin:fs|mkdir", {{"path", "books"}, {"options", {{"baseDir", "AppLocalData"}, {"recursive", true}}}}),
      nullptr);
  EXPECT_EQ(h.value("plugin:fs|write_file", {{"path", "books/a.epub"}, {"data", bytes}, {"options", at_books}}),
            nullptr);
  auto read = h.call("plugin:fs|read_file", {{"path", "books/a.epub"}, {"options", at_books}});
  ASSERT_EQ(read.kind, shell::Reply::Kind::Bytes) << read.text;
  EXPECT_EQ(read.bytes, bytes);

  // An absolute path, and the same file through it; a rewrite truncates.
  const fs::path absolute = h.paths().local_data / "books/a.epub";
  EXPECT_EQ(h.value("plugin:fs|write_file", {{"path", absolute.string()}, {"data", std::vector<int>{1, 2}}}), nullptr);
  EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", absolute.string()}}).bytes, (std::vector<std::uint8_t>{1, 2}));

  // Folders are made by mkdir only.
  EXPECT_EQ(h.call("plugin:fs|write_text_file",
                   {{"path", "fonts/open-sans.css"}, {"data", "x"}, {"options", {{"baseDir", "AppCache"}}}})
                .text,
            "cannot write " + (h.paths().cache / "fonts/open-sans.css").string() + ": No such file or directory");
}

TEST(FsPlugin, TextRoundTripAndFolderListing) {
  FsHarness h;
  const json cache = {{"baseDir", "AppCache"}};
  h.value("plugin:fs|mkdir", {{"path", "fonts"}, {"options", {{"baseDir", "AppCache"}, {"recursive", true}}}});
  const std::string text = "@font-face { font-family: \"Öpen\"; }\n";
  h.value("plugin:fs|write_text_file", {{"path", "fonts/open.css"}, {"data", text}, {"options", cache}});
  auto read = h.call("plugin:fs|read_text_file", {{"path", "fonts/open.css"}, {"options", cache}});
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), text);

  fs::create_directory(h.paths().cache / "fonts/sub");
  fs::create_symlink("open.css", h.paths().cache / "fonts/link.css");
  auto entries = h.value("plugin:fs|read_dir", {{"path", "fonts"}, {"options", cache}});
  std::map<std::string, json> by_name;
  for (const auto& entry : entries) by_name[entry["name"]] = entry;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["open.css"],
            (json{{"name", "open.css"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}));
  EXPECT_EQ(by_name["sub"]["isDirectory"], true);
  EXPECT_EQ(by_name["link.css"]["isSymlink"], true);
  EXPECT_EQ(by_name["link.css"]["isFile"], false);

  EXPECT_EQ(h.value("plugin:fs|exists", {{"path", "fonts/open.css"}, {"options", cache}}), true);
  EXPECT_EQ(h.value("plugin:fs|exists", {{"path", "fonts/gone.css"}, {"options", cache}}), false);
  EXPECT_EQ(h.value("plugin:fs|exists", {{"path", "nowhere/gone.css"}, {"options", cache}}), false);
}

TEST(FsPlugin, RemovesAndRenames) {
  FsHarness h;
  const json data = {{"baseDir", "AppData"}};
  h.value("plugin:fs|mkdir",
          {{"path", "store-downloads/deep"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}});
  h.value("plugin:fs|write_text_file", {{"path", "store-downloads/deep/a.epub"}, {"data", "a"}, {"options", data}});

  auto not_empty = h.call("plugin:fs|remove", {{"path", "store-downloads"}, {"options", data}});
  EXPECT_EQ(not_empty.kind, shell::Reply::Kind::Failure);
  EXPECT_TRUE(not_empty.text.starts_with("cannot remove " + (h.paths().data / "store-downloads").string()))
      << not_empty.text;

  const json rename = {{"oldPath", "store-downloads/deep/a.epub"},
                       {"newPath", "b.epub"},
                       {"options", {{"oldPathBaseDir", "AppData"}, {"newPathBaseDir", "AppCache"}}}};
  EXPECT_EQ(h.call("plugin:fs|rename", rename).text,
            "cannot rename " + (h.paths().data / "store-downloads/deep/a.epub").string() + " to " +
                (h.paths().cache / "b.epub").string() + ": No such file or directory");
  fs::create_directories(h.paths().cache);
  EXPECT_EQ(h.value("plugin:fs|rename", {{"oldPath", "store-downloads/deep/a.epub"},
                                         {"newPath", "b.epub"},
                                         {"options", {{"oldPathBaseDir", "AppData"}, {"newPathBaseDir", "AppCache"}}}}),
            nullptr);
  EXPECT_TRUE(fs::exists(h.paths().cache / "b.epub"));
  EXPECT_EQ(h.value("plugin:fs|remove",
                    {{"path", "store-downloads"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}}),
            nullptr);
  EXPECT_FALSE(fs::exists(h.paths().data / "store-downloads"));

  // A link is removed itself, not what it points to.
  fs::create_symlink(h.home() / "outside.txt", h.paths().data / "link");
  std::ofstream(h.home() / "outside.txt") << "kept";
  EXPECT_EQ(h.value("plugin:fs|remove", {{"path", "link"}, {"options", data}}), nullptr);
  EXPECT_TRUE(fs::exists(h.home() / "outside.txt"));

  auto missing = h.call("plugin:fs|remove", {{"path", "missing"}, {"options", data}});
  EXPECT_EQ(missing.text, "cannot remove " + (h.paths().data / "missing").string() + ": No such file or directory");
}

TEST(FsPlugin, RefusesPathsOutsideTheScopeBeforeTouchingThem) {
  FsHarness h;
  fs::create_directories(h.paths().local_data / "EBWebView");
  std::ofstream(h.home() / "outside.txt") << "secret";
  fs::create_symlink(h.home() / "outside.txt", h.paths().data / "out.txt");
  const json data = {{"baseDir", "AppData"}};
  const std::vector<std::pair<std::string, json>> calls = {
      {"plugin:fs|read_file", {{"path", "../../outside.txt"}, {"options", data}}},
      {"plugin:fs|read_file", {{"path", "out.txt"}, {"options", data}}},
      {"plugin:fs|write_file", {{"path", "out.txt"}, {"data", std::vector<int>{1}}, {"options", data}}},
      {"plugin:fs|write_file", {{"path", "EBWebView/Cookies"}, {"data", std::vector<int>{1}}, {"options", data}}},
      {"plugin:fs|read_dir", {{"path", "EBWebView"}, {"options", {{"baseDir", "AppLocalData"}}}}},
      {"plugin:fs|remove", {{"path", (h.home() / "outside.txt").string()}}},
      {"plugin:fs|remove", {{"path", ""}, {"options", {{"baseDir", "AppLocalData"}, {"recursive", true}}}}},
      {"plugin:fs|rename", {{"oldPath", (h.paths().data).string()}, {"newPath", (h.paths().cache / "moved").string()}}},
      {"plugin:fs|rename",
       {{"oldPath", (h.home() / "outside.txt").string()}, {"newPath", (h.paths().data / "in.txt").string()}}},
      {"plugin:fs|mkdir", {{"path", (h.home() / "made").string()}}},
      {"plugin:fs|exists", {{"path", "relative.txt"}}},
  };
  for (const auto& [command, arguments] : calls) {
    auto reply = h.call(command, arguments);
    EXPECT_EQ(reply.kind, shell::Reply::Kind::Failure) << command << " " << arguments.dump();
    EXPECT_TRUE(reply.text.starts_with("forbidden path: ")) << reply.text;
  }
  std::ifstream in(h.home() / "outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
  EXPECT_FALSE(fs::exists(h.paths().local_data / "EBWebView/Cookies"));
  EXPECT_FALSE(fs::exists(h.home() / "made"));
}

// The system call would stop at the NUL and see "..": the whole config
// folder of the user, which the scope never allowed.
TEST(FsPlugin, RefusesAPathHoldingANulCharacterBeforeAnyCheck) {
  FsHarness h;
  fs::create_directories(h.paths().config);
  std::ofstream(h.paths().config.parent_path() / "other-program.conf") << "kept";
  const std::string parent = std::string("..") + '\0';
  const json config = {{"baseDir", "AppConfig"}};
  const json whole_tree = {{"baseDir", "AppConfig"}, {"recursive", true}};
  const struct {
    std::string command;
    json arguments;
    std::string key;
  } cases[] = {
      {"plugin:fs|read_dir", {{"path", parent}, {"options", config}}, "path"},
      {"plugin:fs|remove", {{"path", parent}, {"options", whole_tree}}, "path"},
      {"plugin:fs|exists", {{"path", parent + "/other-program.conf"}, {"options", config}}, "path"},
      {"plugin:fs|write_text_file", {{"path", parent + "/x"}, {"data", "x"}, {"options", config}}, "path"},
      {"plugin:fs|rename",
       {{"oldPath", "a"},
        {"newPath", parent + "/b"},
        {"options", {{"oldPathBaseDir", "AppConfig"}, {"newPathBaseDir", "AppConfig"}}}},
       "newPath"},
  };
  for (const auto& [command, arguments, key] : cases) {
    EXPECT_EQ(h.call(command, arguments).text,
              "invalid args `" + key + "` for command `" + command + "`: path contains a NUL character");
  }
  EXPECT_TRUE(fs::exists(h.paths().config.parent_path() / "other-program.conf"));
  EXPECT_FALSE(fs::exists(h.paths().config.parent_path() / "x"));
}

// Checking costs grow with the square of the segments, so a path over the
// system's limit is refused before it is looked at, and so is one that the
// base folder makes too long.
TEST(FsPlugin, RefusesAPathLongerThanTheSystemLimitAtOnce) {
  FsHarness h;
  std::string long_path;
  while (long_path.size() < 40'000) long_path += "a/";
  EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", long_path}, {"options", {{"baseDir", "AppData"}}}}).text,
            "invalid args `path` for command `plugin:fs|read_file`: path is longer than 4096 bytes");
  const std::string just_short = std::string(4096, 'b');
  EXPECT_EQ(h.call("plugin:fs|exists", {{"path", just_short}, {"options", {{"baseDir", "AppData"}}}}).text,
            "forbidden path: path is longer than 4096 bytes");
}

// A special file never answers a read, and a huge one cannot be held: both
// are refused at once instead of tying up the blocking pool or the memory.
TEST(FsPlugin, ReadsOnlyRegularFilesOfABoundedSize) {
  FsHarness h;
  fs::create_directories(h.paths().data);
  const fs::path fifo = h.paths().data / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = h.paths().data / "huge.bin";
  std::ofstream(huge).close();
  fs::resize_file(huge, std::uintmax_t{64} << 30);  // sparse: takes no room on disk
  const json data = {{"baseDir", "AppData"}};
  const auto fifo_reply = h.call("plugin:fs|read_file", {{"path", "pipe"}, {"options", data}});
  // A reader still blocked in open() is let go, so the test can end either way.
  if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
  EXPECT_EQ(fifo_reply.text, "cannot read " + fifo.string() + ": not a regular file");
  EXPECT_EQ(h.call("plugin:fs|read_text_file", {{"path", "huge.bin"}, {"options", data}}).text,
            "cannot read " + huge.string() + ": File too large");
  EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", ""}, {"options", data}}).text,
            "cannot read " + h.paths().data.string() + ": Is a directory");
}

// Names that are not UTF-8 (a Latin-1 "café") arrive with U+FFFD in their place.
TEST(FsPlugin, ListsNamesThatAreNotUtf8) {
  FsHarness h;
  fs::create_directories(h.paths().data / "books");
  std::ofstream(h.paths().data / "books" / "caf\xE9.epub") << "x";
  EXPECT_EQ(h.value("plugin:fs|read_dir", {{"path", "books"}, {"options", {{"baseDir", "AppData"}}}}),
            json::array(
                {{{"name", "caf\xEF\xBF\xBD.epub"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}}));
}

TEST(FsPlugin, BadArgumentsAndRefusedCommandsReadDifferently) {
  FsHarness h;
  EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", "x"}, {"options", {{"baseDir", "Home"}}}}).text,
            "invalid args `options` for command `plugin:fs|read_file`: unknown base directory \"Home\"");
  EXPECT_EQ(h.call("plugin:fs|read_file", json::object()).text,
            "command plugin:fs|read_file missing required key path");
  EXPECT_EQ(
      h.call("plugin:fs|write_file", {{"path", "x"}, {"data", "text"}}).text,
      "invalid args `data` for command `plugin:fs|write_file`: invalid type: string \"text\", expected a sequence");
  EXPECT_EQ(h.call("plugin:fs|stat", {{"path", "x"}}).text,
            "Command plugin:fs|stat not allowed by the application's capabilities");
  EXPECT_EQ(h.call("plugin:fs|truncate", {{"path", "x"}}).text, "plugin fs has no command truncate");
}

// Answers every file dialog with one path, as a user would.
class ChoosingDialogs final : public shell::plugins::DialogBackend {
 public:
  explicit ChoosingDialogs(nlohmann::json answer) : answer_(std::move(answer)) {}
  void choose_file(shell::App&, shell::plugins::FileRequest, Done done) override { done(answer_); }
  void show_message(shell::App&, shell::plugins::MessageRequest, Done done) override { done(json("Ok")); }

 private:
  nlohmann::json answer_;
};

std::vector<std::unique_ptr<shell::Plugin>> fs_and_dialog(nlohmann::json answer) {
  std::vector<std::unique_ptr<shell::Plugin>> list;
  list.push_back(std::make_unique<shell::plugins::FsPlugin>());
  list.push_back(std::make_unique<shell::plugins::DialogPlugin>(std::make_unique<ChoosingDialogs>(std::move(answer))));
  return list;
}

// A file chosen in the save dialog may be written; its folder, a file the open
// dialog named, and removing the chosen file stay refused.
TEST(FsPlugin, WritesExactlyTheFileChosenInTheSaveDialog) {
  test_support::TempFolder outside;
  const fs::path chosen = outside.path() / "card.png";
  const fs::path sibling = outside.path() / "other.png";
  Harness h(fs_and_dialog(chosen.string()));
  const json bytes = std::vector<int>{137, 80, 78, 71};

  EXPECT_EQ(h.call("plugin:fs|write_file", {{"path", chosen.string()}, {"data", bytes}}).text,
            "forbidden path: " + chosen.string());
  EXPECT_EQ(h.value("plugin:dialog|open", json::object()), chosen.string());
  EXPECT_EQ(h.call("plugin:fs|write_file", {{"path", chosen.string()}, {"data", bytes}}).text,
            "forbidden path: " + chosen.string());

  EXPECT_EQ(h.value("plugin:dialog|save", {{"options", {{"defaultPath", "ovrel-quote.png"}}}}), chosen.string());
  EXPECT_EQ(h.value("plugin:fs|write_file", {{"path", chosen.string()}, {"data", bytes}}), nullptr);
  EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", chosen.string()}}).bytes,
            (std::vector<std::uint8_t>{137, 80, 78, 71}));
  EXPECT_EQ(h.call("plugin:fs|write_file", {{"path", sibling.string()}, {"data", bytes}}).text,
            "forbidden path: " + sibling.string());
  EXPECT_EQ(h.call("plugin:fs|read_dir", {{"path", outside.path().string()}}).text,
            "forbidden path: " + outside.path().string());
  EXPECT_EQ(h.call("plugin:fs|remove", {{"path", chosen.string()}}).text, "forbidden path: " + chosen.string());
  EXPECT_FALSE(fs::exists(sibling));

  // A link put in the chosen file's place leads elsewhere, and is refused.
  fs::remove(chosen);
  fs::create_symlink(sibling, chosen);
  EXPECT_EQ(h.call("plugin:fs|write_file", {{"path", chosen.string()}, {"data", bytes}}).text,
            "forbidden path: " + sibling.string());
}

}  // namespace
