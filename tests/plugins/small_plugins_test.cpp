// The small plugins: os, app, path, opener, resources, and the dialog
// plugin's reading of its requests (the dialogs themselves need a display).
#include <gtest/gtest.h>

#include "harness.h"
#include "shell/plugins/app_info.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/os.h"
#include "shell/plugins/path.h"

namespace {

using json = nlohmann::json;

TEST(SmallPlugins, PlatformNameAndVersion) {
  Harness h(plugins(std::make_unique<shell::plugins::OsPlugin>(), std::make_unique<shell::plugins::AppInfoPlugin>()));
  EXPECT_EQ(h.value("plugin:os|platform"), "linux");
  EXPECT_EQ(h.value("plugin:app|version"), "0.1.58");
  EXPECT_EQ(h.value("plugin:app|name"), "Ovrel");
  // Loading a plugin does not open all its commands: arch belongs to the loaded os plugin, yet the
  // capabilities do not grant it, so the page gets this refusal instead of a value.
  EXPECT_EQ(h.call("plugin:os|arch").text, "Command plugin:os|arch not allowed by the application's capabilities");
}

TEST(SmallPlugins, PathHelpers) {
  Harness h(plugins(std::make_unique<shell::plugins::PathPlugin>()));
  EXPECT_EQ(h.value("plugin:path|resolve_directory", {{"directory", "AppLocalData"}}), h.paths().local_data.string());
  // The optional path is appended to the named folder, and its trailing slash is gone from the
  // reply: "fonts/" comes back as the cache folder followed by /fonts.
  EXPECT_EQ(h.value("plugin:path|resolve_directory", {{"directory", "AppCache"}, {"path", "fonts/"}}),
            (h.paths().cache / "fonts").string());
  EXPECT_EQ(h.call("plugin:path|resolve_directory", {{"directory", "Home"}}).text,
            "invalid args `directory` for command `plugin:path|resolve_directory`: unknown directory \"Home\"");
  // Each case holds the command's name after the prefix, its arguments and the expected reply.
  // Joining /data, books, ../fonts and a.css gives /data/fonts/a.css, because the .. cancels
  // books; an absolute part discards what came before it, so a and /b give /b. A bare file name
  // has "." as its dirname. basename drops the ending only when `ext` names it, and extname gives
  // the last extension without its dot: bz2 for c.tar.bz2, and an empty string for README.
  const std::vector<std::pair<std::pair<std::string, json>, json>> cases = {
      {{"join", {{"paths", {"/data", "books", "../fonts", "a.css"}}}}, "/data/fonts/a.css"},
      {{"join", {{"paths", {"a", "/b"}}}}, "/b"},
      {{"normalize", {{"path", "/a/./b/../c/"}}}, "/a/c"},
      {{"dirname", {{"path", "/a/b/c.epub"}}}, "/a/b"},
      {{"dirname", {{"path", "c.epub"}}}, "."},
      {{"basename", {{"path", "/a/b/c.epub"}}}, "c.epub"},
      {{"basename", {{"path", "/a/b/c.epub"}, {"ext", ".epub"}}}, "c"},
      {{"extname", {{"path", "/a/b/c.tar.bz2"}}}, "bz2"},
      {{"extname", {{"path", "/a/b/README"}}}, ""},
      {{"is_absolute", {{"path", "/a"}}}, true},
      {{"is_absolute", {{"path", "a"}}}, false},
  };
  for (const auto& [call, expected] : cases) {
    EXPECT_EQ(h.value("plugin:path|" + call.first, call.second), expected) << call.first << call.second.dump();
  }
  // The NUL is added as a char, because a literal "a\0b" would end at the NUL when turned into a
  // std::string. C file calls would cut such a path short in the same way, so it is refused, and
  // the error names the argument that carried it.
  const std::string nul = std::string("a") + '\0' + "b";
  EXPECT_EQ(h.call("plugin:path|normalize", {{"path", nul}}).text,
            "invalid args `path` for command `plugin:path|normalize`: path contains a NUL character");
  EXPECT_EQ(h.call("plugin:path|join", {{"paths", {"/a", nul}}}).text,
            "invalid args `paths` for command `plugin:path|join`: path contains a NUL character");
}

// Started from a folder whose name is Latin-1, not UTF-8.
TEST(SmallPlugins, PathsThatAreNotUtf8ArriveWithReplacementCharacters) {
  Harness h(plugins(std::make_unique<shell::plugins::PathPlugin>()));
  // 0xE9 is é in Latin-1 but is not valid UTF-8 before a "p". nlohmann's dump() throws on such
  // bytes by default, so the reply has to carry U+FFFD (EF BF BD) in their place.
  const auto folder = h.home() / "r\xE9pertoire";
  std::filesystem::create_directories(folder);
  const auto started_in = std::filesystem::current_path();
  // A relative path resolves against the current directory, which belongs to the whole process. It
  // is changed for this one call and put back before the check.
  std::filesystem::current_path(folder);
  const auto reply = h.call("plugin:path|resolve", {{"paths", {"book.epub"}}});
  std::filesystem::current_path(started_in);
  EXPECT_EQ(reply.text, json(h.home().string() + "/r\xEF\xBF\xBDpertoire/book.epub").dump());
}

TEST(SmallPlugins, OpenerHandsOnlyCheckedUrlsToTheDesktop) {
  // Shared between the test and the lambda, which is moved into the plugin, so the test can still
  // read what was recorded there.
  auto opened = std::make_shared<std::vector<std::string>>();
  Harness h(plugins(std::make_unique<shell::plugins::OpenerPlugin>(
      shell::capability::builtin_allow_list(), [opened](const std::string& url) -> base::Expected<void> {
        opened->push_back(url);
        return {};
      })));
  // The scheme is accepted in capitals and handed on in lower case, as the list checked below
  // shows. A null reply means success without a value.
  EXPECT_EQ(h.value("plugin:opener|open_url", {{"url", "HTTPS://accounts.example.com/o/oauth2?x=1"}}), nullptr);
  EXPECT_EQ(h.value("plugin:opener|open_url", {{"url", "mailto:support@example.com"}}), nullptr);
  // The error repeats the refused URL. None of the three may reach the callback, which the later
  // check of `opened` confirms by finding just the two accepted ones.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ovrel://oauth?code=1"}) {
    EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", url}}).text,
              std::string("url not allowed by the opener's scope: ") + url);
  }
  // The URL itself would pass; the presence of `with` is enough to refuse the call, so a page
  // cannot pick the program that opens it.
  EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", "https://example.com"}, {"with", "sh"}}).text,
            "invalid args `with` for command `plugin:opener|open_url`: choosing the program is not allowed");
  EXPECT_EQ(*opened,
            (std::vector<std::string>{"https://accounts.example.com/o/oauth2?x=1", "mailto:support@example.com"}));
  EXPECT_EQ(h.call("plugin:opener|reveal_item_in_dir", {{"path", "/"}}).text,
            "Command plugin:opener|reveal_item_in_dir not allowed by the application's capabilities");
}

TEST(SmallPlugins, OpenerFailureReachesThePage) {
  Harness h(plugins(std::make_unique<shell::plugins::OpenerPlugin>(
      shell::capability::builtin_allow_list(), [](const std::string& url) -> base::Expected<void> {
        // A tel: URL passes the allow list, so this error comes from the opening function itself
        // and reaches the page word for word.
        return base::unexpected("cannot open " + url + ": no handler");
      })));
  EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", "tel:+1555"}}).text, "cannot open tel:+1555: no handler");
}

TEST(SmallPlugins, ResourcesCloseOnlyWhatExists) {
  Harness h(plugins());
  EXPECT_EQ(h.call("plugin:resources|close", {{"rid", 99}}).text, "resource id 99 not found");
}

// Fills in just the command and its arguments, so the request readers can be called as plain
// functions, without a harness.
shell::Invocation call_with(std::string command, const json& arguments) {
  shell::Invocation call;
  call.command = std::move(command);
  call.payload = arguments;
  return call;
}

TEST(DialogRequests, MessageButtonsAndTheirDismissal) {
  struct Case {
    json buttons;
    std::vector<std::string> labels;
    // Index into `labels` of the button that a dismissed dialog counts as: 2, Cancel, for
    // YesNoCancel, and 0 where there is a single button.
    std::size_t dismiss;
  };
  for (const auto& [buttons, labels, dismiss] : std::vector<Case>{
           {nullptr, {"Ok"}, 0},
           {"OkCancel", {"Ok", "Cancel"}, 1},
           {"YesNo", {"Yes", "No"}, 1},
           {"YesNoCancel", {"Yes", "No", "Cancel"}, 2},
           {{{"ok", "Remove"}, {"cancel", "Cancel"}}, {"Remove", "Cancel"}, 1},
           {{{"ok", "Got it"}}, {"Got it"}, 0},
           {{{"yes", "Delete"}, {"no", "Keep"}}, {"Delete", "Keep"}, 1},
       }) {
    json arguments = {{"message", "Remove Gutenberg from the Store?"}, {"kind", "warning"}};
    // Null marks the case in which the key is left out altogether, which must give the single Ok
    // button.
    if (!buttons.is_null()) arguments["buttons"] = buttons;
    auto request = shell::plugins::message_request(call_with("plugin:dialog|message", arguments));
    ASSERT_TRUE(request) << request.error();
    std::vector<std::string> shown;
    for (const auto& button : request->buttons) shown.push_back(button.label);
    EXPECT_EQ(shown, labels) << buttons.dump();
    EXPECT_EQ(request->dismiss, dismiss) << buttons.dump();
    EXPECT_EQ(request->kind, "warning");
  }
  // In order: an unknown preset name, a label that is not a string, a mix of the ok/cancel and
  // yes/no sets, and an array.
  for (const json& buttons : {json("Maybe"), json{{"ok", 3}}, json{{"ok", "A"}, {"no", "B"}}, json::array()}) {
    EXPECT_FALSE(
        shell::plugins::message_request(call_with("plugin:dialog|message", {{"message", "m"}, {"buttons", buttons}})))
        << buttons.dump();
  }
  EXPECT_EQ(
      shell::plugins::message_request(call_with("plugin:dialog|message", {{"message", "m"}, {"kind", "question"}}))
          .error(),
      "invalid args `kind` for command `plugin:dialog|message`: expected \"info\", \"warning\" or \"error\", not "
      "\"question\"");
}

TEST(DialogRequests, FileChooserOptions) {
  // The last argument tells opening (false) from saving (true) and comes back as `save`. The
  // request carries pickerMode too and is still accepted.
  auto request = shell::plugins::file_request(
      call_with("plugin:dialog|open", {{"options",
                                        {{"filters", {{{"name", "EPUB"}, {"extensions", {"epub"}}}}},
                                         {"multiple", true},
                                         {"pickerMode", "document"}}}}),
      false);
  ASSERT_TRUE(request) << request.error();
  ASSERT_EQ(request->filters.size(), 1u);
  EXPECT_EQ(request->filters[0].name, "EPUB");
  EXPECT_EQ(request->filters[0].extensions, std::vector<std::string>{"epub"});
  EXPECT_TRUE(request->multiple);
  EXPECT_FALSE(request->save);

  auto save = shell::plugins::file_request(
      call_with("plugin:dialog|save",
                {{"options",
                  {{"defaultPath", "ovrel-quote.png"}, {"filters", {{{"name", "Image"}, {"extensions", {".png"}}}}}}}}),
      true);
  ASSERT_TRUE(save) << save.error();
  EXPECT_EQ(save->default_path, "ovrel-quote.png");
  // The page sent ".png"; the leading dot is removed, so both spellings end up as the same
  // extension.
  EXPECT_EQ(save->filters[0].extensions, std::vector<std::string>{"png"});
  // An extension holding a wildcard and slashes makes the whole request fail; it is not dropped
  // from the filter.
  EXPECT_FALSE(shell::plugins::file_request(
      call_with("plugin:dialog|open", {{"options", {{"filters", {{{"name", "All"}, {"extensions", {"*/../x"}}}}}}}}),
      false));
}

}  // namespace
