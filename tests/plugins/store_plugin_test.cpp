/*
 * Drives the store plugin through page commands and compares the replies with the JSON files in
 * the data folder. Loading a path gives a resource id, which the later get, set, save and close
 * calls must carry. The tests follow values from a change to the file and back, by explicit save,
 * by timer and on window closing, and check which paths and file contents are refused. Where the
 * plugin has to meet existing content, the test writes the file before load or reload.
 */
#include "shell/plugins/store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct StoreHarness : Harness {
  StoreHarness() : Harness(plugins(std::make_unique<shell::plugins::StorePlugin>())) {}
  // Gives the resource id of a load that should succeed. Tests of refused loads use call instead,
  // to see the error text.
  json load(const std::string& path, json options = json::object()) {
    return value("plugin:store|load", {{"path", path}, {"options", options}});
  }
  std::string file_text(const std::string& name) {
    // A file that does not exist reads as an empty string, so callers that poll for it must test
    // for that before parsing.
    std::ifstream in(paths().data / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(StorePlugin, KeepsValuesAcrossSaveAndAFreshLoad) {
  StoreHarness h;
  const json rid = h.load("settings.json", {{"autoSave", false}});
  // get answers a pair, the value and whether the key exists, so the null for a missing key comes
  // with false.
  EXPECT_EQ(h.value("plugin:store|get", {{"rid", rid}, {"key", "sidebarWidth"}}), json::array({nullptr, false}));
  h.value("plugin:store|set", {{"rid", rid}, {"key", "sidebarWidth"}, {"value", 312}});
  h.value("plugin:store|set", {{"rid", rid}, {"key", "fontFamily"}, {"value", "Literata"}});
  h.value("plugin:store|set", {{"rid", rid}, {"key", "nested"}, {"value", {{"a", {1, 2}}}}});
  EXPECT_FALSE(fs::exists(h.paths().data / "settings.json")) << "nothing is written before save without autoSave";
  EXPECT_EQ(h.value("plugin:store|save", {{"rid", rid}}), nullptr);
  EXPECT_EQ(json::parse(h.file_text("settings.json")),
            (json{{"sidebarWidth", 312}, {"fontFamily", "Literata"}, {"nested", {{"a", {1, 2}}}}}));

  // Closing lets the store go; loading again reads the file.
  EXPECT_EQ(h.value("plugin:resources|close", {{"rid", rid}}), nullptr);
  EXPECT_EQ(h.call("plugin:store|get", {{"rid", rid}, {"key", "x"}}).text, "resource id " + rid.dump() + " not found");
  const json again = h.load("settings.json");
  // The closed id is not given out again for the same path, so a holder of the old one gets an
  // error and not the new store.
  EXPECT_NE(again, rid);
  EXPECT_EQ(h.value("plugin:store|get", {{"rid", again}, {"key", "sidebarWidth"}}), json::array({312, true}));
  EXPECT_EQ(h.value("plugin:store|length", {{"rid", again}}), 3);
  // Keys come back in alphabetical order, not in the order they were set: sidebarWidth was set
  // first and stands last. entries follows the same order.
  EXPECT_EQ(h.value("plugin:store|keys", {{"rid", again}}), json::array({"fontFamily", "nested", "sidebarWidth"}));
  EXPECT_EQ(h.value("plugin:store|entries", {{"rid", again}})[0], json::array({"fontFamily", "Literata"}));
}

TEST(StorePlugin, OnePathIsOneStoreForEveryoneWhoLoadsIt) {
  StoreHarness h;
  // Two parts of the page open settings.json at once.
  std::vector<std::future<json>> loads;
  // std::launch::async gives each load its own thread. The default policy could put them off until
  // get() and run them one after another, so they would not compete for the path.
  for (int i = 0; i < 8; ++i) loads.push_back(std::async(std::launch::async, [&] { return h.load("settings.json"); }));
  const json rid = loads[0].get();
  for (std::size_t i = 1; i < loads.size(); ++i) EXPECT_EQ(loads[i].get(), rid);
  EXPECT_EQ(h.load("./settings.json"), rid);
  EXPECT_EQ(h.value("plugin:store|get_store", {{"path", "settings.json"}}), rid);
  // get_store looks up a store without loading one: a path nobody has loaded gives null.
  EXPECT_EQ(h.value("plugin:store|get_store", {{"path", "extensions.json"}}), nullptr);
  EXPECT_NE(h.load("book-locations.json"), rid);
}

TEST(StorePlugin, ChangesOfEveryKind) {
  StoreHarness h;
  // The defaults are readable straight after the load, although no file exists yet.
  const json rid =
      h.load("extensions.json", {{"defaults", {{"installedExtensions", json::array()}}}, {"autoSave", false}});
  EXPECT_EQ(h.value("plugin:store|get", {{"rid", rid}, {"key", "installedExtensions"}}),
            json::array({json::array(), true}));
  h.value("plugin:store|set", {{"rid", rid}, {"key", "deletedSeedManifestUrls"}, {"value", {"a"}}});
  EXPECT_EQ(h.value("plugin:store|has", {{"rid", rid}, {"key", "deletedSeedManifestUrls"}}), true);
  EXPECT_EQ(h.value("plugin:store|values", {{"rid", rid}}), json::array({json::array({"a"}), json::array()}));
  EXPECT_EQ(h.value("plugin:store|delete", {{"rid", rid}, {"key", "deletedSeedManifestUrls"}}), true);
  EXPECT_EQ(h.value("plugin:store|delete", {{"rid", rid}, {"key", "deletedSeedManifestUrls"}}), false);
  // clear removes the defaults along with the rest, leaving length 0; reset brings the defaults
  // back, leaving the one key.
  h.value("plugin:store|clear", {{"rid", rid}});
  EXPECT_EQ(h.value("plugin:store|length", {{"rid", rid}}), 0);
  h.value("plugin:store|reset", {{"rid", rid}});
  EXPECT_EQ(h.value("plugin:store|keys", {{"rid", rid}}), json::array({"installedExtensions"}));

  // reload reads the file again; values on disk win over the defaults.
  fs::create_directories(h.paths().data);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before reload reads it.
  std::ofstream(h.paths().data / "extensions.json") << R"({"installedExtensions": [{"id": "x"}]})";
  h.value("plugin:store|reload", {{"rid", rid}});
  EXPECT_EQ(h.value("plugin:store|get", {{"rid", rid}, {"key", "installedExtensions"}})[0],
            json::array({{{"id", "x"}}}));
}

TEST(StorePlugin, SavesByItselfShortlyAfterTheLastChange) {
  StoreHarness h;
  // A number for autoSave is the delay in milliseconds after a change; false turns automatic
  // saving off.
  const json rid = h.load("book-locations.json", {{"autoSave", 20}});
  for (int i = 0; i < 50; ++i) {
    h.value("plugin:store|set",
            {{"rid", rid}, {"key", "book.epub"}, {"value", "epubcfi(/6/" + std::to_string(i) + ")"}});
  }
  // The save happens on a timer, so the test polls. An earlier value may reach the file first if
  // the changes pause for longer than the delay; the condition holds once the last one, 49, is
  // there. The empty check comes first because json::parse throws on empty text.
  EXPECT_TRUE(eventually([&] {
    const std::string text = h.file_text("book-locations.json");
    return !text.empty() && json::parse(text) == json{{"book.epub", "epubcfi(/6/49)"}};
  }));
  // Every write went through a temporary file that took the real one's place.
  for (const auto& entry : fs::directory_iterator(h.paths().data)) {
    EXPECT_EQ(entry.path().filename(), "book-locations.json");
  }
}

TEST(StorePlugin, AMalformedFileIsReportedAndLeftAlone) {
  StoreHarness h;
  fs::create_directories(h.paths().data);
  std::ofstream(h.paths().data / "settings.json") << "{\"fontSize\": 18,";
  auto reply = h.call("plugin:store|load", {{"path", "settings.json"}});
  EXPECT_EQ(reply.kind, shell::Reply::Kind::Failure);
  EXPECT_EQ(reply.text,
            "cannot read " + (h.paths().data / "settings.json").string() + ": the file does not hold a JSON object");
  // A failed load must not put an empty store in the file's place: the text stays as it was, down
  // to the trailing comma.
  EXPECT_EQ(h.file_text("settings.json"), "{\"fontSize\": 18,");
}

TEST(StorePlugin, PathsStayInsideTheDataFolder) {
  StoreHarness h;
  // "a/../../b.json" starts inside, but a/.. cancels out and leaves ../b.json, which is outside.
  // The empty path and "." name the folder itself, not a file in it.
  for (const char* path : {"../settings.json", "/etc/passwd", "a/../../b.json", "", "."}) {
    auto reply = h.call("plugin:store|load", {{"path", path}});
    EXPECT_EQ(
        reply.text,
        "invalid args `path` for command `plugin:store|load`: a store path must name a file inside the data folder")
        << path;
  }
  EXPECT_EQ(h.call("plugin:store|load", {{"path", std::string("..") + '\0' + "/x.json"}}).text,
            "invalid args `path` for command `plugin:store|load`: path contains a NUL character");
  EXPECT_EQ(h.call("plugin:store|load", {{"path", "x.json"}, {"options", {{"autoSave", "soon"}}}}).text,
            "invalid args `options` for command `plugin:store|load`: field autoSave: invalid type: string \"soon\", "
            "expected a boolean or a number of milliseconds");
  const json rid = h.load("sub/x.json");
  // A missing value is an error, while an explicit null is a value like others: the next call
  // stores it and it reaches the file.
  EXPECT_EQ(h.call("plugin:store|set", {{"rid", rid}, {"key", "k"}}).text,
            "command plugin:store|set missing required key value");
  h.value("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", nullptr}});
  // The test did not create the folder sub, so saving has to make it.
  EXPECT_EQ(h.value("plugin:store|save", {{"rid", rid}}), nullptr);
  EXPECT_EQ(json::parse(h.file_text("sub/x.json")), (json{{"k", nullptr}}));
}

// The store reaches the same files as the fs plugin, no more: not through a
// link in the data folder, and not into the web view's own data.
TEST(StorePlugin, StoreFilesPassTheFileSystemScope) {
  StoreHarness h;
  fs::create_directories(h.paths().data);
  fs::create_directories(h.home() / "elsewhere");
  std::ofstream(h.home() / "elsewhere/secret.json") << R"({"token": "kept"})";
  fs::create_directory_symlink(h.home() / "elsewhere", h.paths().data / "linked");
  fs::create_directories(h.paths().local_data / "EBWebView");
  for (const char* path :
       {"linked/secret.json", "linked/new.json", "EBWebView/Cookies", "EBWebView/Local Storage/x.json"}) {
    auto reply = h.call("plugin:store|load", {{"path", path}});
    EXPECT_EQ(reply.kind, shell::Reply::Kind::Failure) << path;
    EXPECT_TRUE(reply.text.starts_with("forbidden path: ")) << reply.text;
    // A refused load must not leave a store registered under the path, or get_store would hand out
    // its id.
    EXPECT_EQ(h.value("plugin:store|get_store", {{"path", path}}), nullptr);
  }
  // The one entry is the planted secret.json, so the refused load of linked/new.json created
  // nothing behind the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.home() / "elsewhere"), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(h.paths().local_data / "EBWebView"), {}), 0);

  // A link that stays inside is the store of the file it leads to.
  fs::create_directory_symlink(h.paths().data / "real", h.paths().data / "alias");
  // A symbolic link may be made before its target exists; the folder just has to be there when the
  // store paths are resolved.
  fs::create_directories(h.paths().data / "real");
  const json rid = h.load("real/settings.json");
  EXPECT_EQ(h.load("alias/settings.json"), rid);
  EXPECT_EQ(h.value("plugin:store|get_store", {{"path", "alias/settings.json"}}), rid);
}

// Parsing, copying and writing JSON recurse, so a file nested too deeply is
// refused before anything recurses over it.
TEST(StorePlugin, AFileNestedTooDeeplyIsRefused) {
  StoreHarness h;
  fs::create_directories(h.paths().data);
  const std::size_t depth = 200'000;
  // The brackets balance, so this is well-formed JSON, and its depth of more than 200,000 against
  // the limit of 512 is the one reason to refuse it.
  std::ofstream(h.paths().data / "deep.json") << "{\"k\":" << std::string(depth, '[') << std::string(depth, ']') << "}";
  EXPECT_EQ(h.call("plugin:store|load", {{"path", "deep.json"}}).text,
            "cannot read " + (h.paths().data / "deep.json").string() + ": JSON nested deeper than 512 levels");
}

}  // namespace

namespace {

// Stands in for a window where the closing hook needs one as an argument; its operations succeed
// without doing anything.
class ClosingWindow final : public shell::Window {
 public:
  const std::string& label() const override { return label_; }
  base::Expected<void> show() override { return {}; }
  base::Expected<void> unminimize() override { return {}; }
  base::Expected<void> set_focus() override { return {}; }
  shell::WindowPlacement placement() const override { return {}; }
  void restore(const shell::WindowPlacement&, unsigned) override {}

 private:
  std::string label_ = "main";
};

TEST(StorePlugin, ChangesNotYetSavedAreWrittenWhenTheWindowCloses) {
  StoreHarness h;
  // With a delay of one minute the timer cannot fire during the test, so a file found afterwards
  // was written by the closing hook.
  const json rid = h.load("settings.json", {{"autoSave", 60'000}});
  const json manual = h.load("reading-history-v1.json", {{"autoSave", false}});
  h.value("plugin:store|set", {{"rid", rid}, {"key", "fontSize"}, {"value", 19}});
  h.value("plugin:store|set", {{"rid", manual}, {"key", "history"}, {"value", {{"version", 2}}}});
  ClosingWindow window;
  // The file is read straight after this call, without polling, so the hook must have finished
  // writing when it returns.
  h.app().plugin("store")->on_window_closing(h.app(), window);
  EXPECT_EQ(json::parse(h.file_text("settings.json")), (json{{"fontSize", 19}}));
  EXPECT_FALSE(fs::exists(h.paths().data / "reading-history-v1.json"))
      << "a store without automatic saving waits for save";
}

}  // namespace
