/*
 * Checks which plugin commands a web view may call, first by asking the refusal function directly
 * and then through a running app with the check installed. A refusal is an optional text: empty
 * means the call may go on, otherwise it holds the message the page receives. The built-in list
 * serves most tests, while small JSON lists cover denial and malformed data. The last test drives
 * real invocations to show that the check runs before plugin lookup and skips the application's
 * own commands.
 */
#include "shell/capability/allow_list.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using shell::capability::Caller;
using shell::capability::refusal;

// Hands out a reference, so it relies on the list living on after the pointer returned by the call
// is gone.
const shell::capability::AllowList& builtin() { return *shell::capability::builtin_allow_list(); }

// Unless a test says otherwise, the caller is the window "main" with the remaining Caller fields
// at their defaults, the one combination the built-in grant is expected to accept.
std::optional<std::string> check(std::string_view plugin, std::string_view command, Caller caller = {"main"}) {
  return refusal(builtin(), caller, plugin, command);
}

TEST(AllowList, BuiltInListHoldsTheResolvedCommandsAndScopes) {
  // An exact count, so adding or dropping even one command in the list fails here until the number
  // is changed as well.
  EXPECT_EQ(builtin().allowed_commands.size(), 175u);
  EXPECT_TRUE(builtin().denied_commands.empty());
  // Vector comparison also fixes the order of the patterns, not just their presence.
  EXPECT_EQ(builtin().allowed_values("opener", "url"),
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_EQ(builtin().denied_values("fs", "path"),
            (std::vector<std::string>{"$APPLOCALDATA/EBWebView", "$APPLOCALDATA/EBWebView/**"}));
  EXPECT_EQ(builtin().allowed_values("fs", "path").size(), 10u);
}

TEST(AllowList, RefusesCommandsOutsideTheList) {
  // Several of these plugins have other commands that are granted: "fs" may use read_file but not
  // read, and "window" may use title but not set_title. Matching must therefore be by whole
  // command name, never by plugin or prefix.
  for (const auto& [plugin, command] : std::vector<std::pair<std::string, std::string>>{
           {"fs", "stat"},
           {"fs", "read"},
           {"fs", "seek"},
           {"fs", "fstat"},
           {"fs", "lstat"},
           {"window", "set_title"},
           {"window", "close"},
           {"opener", "reveal_item_in_dir"},
           {"opener", "open_path"},
           {"os", "arch"},
           {"os", "hostname"},
           {"os", "locale"},
           {"shell", "execute"},
           {"clipboard-manager", "read_text"},
           {"unknown", "anything"},
       }) {
    auto refused = check(plugin, command);
    // Stops the test here when nothing was refused, because the next line dereferences the
    // optional.
    ASSERT_TRUE(refused) << plugin << "|" << command;
    EXPECT_EQ(*refused, "Command plugin:" + plugin + "|" + command + " not allowed by the application's capabilities");
  }
}

TEST(AllowList, LetsThroughTheGrantedCommands) {
  // Both removeListener and remove_listener are listed, since names are compared as spelled and
  // neither form stands in for the other.
  for (const char* command : {"audio_pause", "audio_position", "audio_resume", "audio_session_start",
                              "audio_set_volume", "audio_stop", "is_available", "pause", "registerListener",
                              "removeListener", "remove_listener", "resume", "set_now_playing", "speak", "stop"}) {
    EXPECT_EQ(check("mobile-tts", command), std::nullopt) << command;
  }
  for (const auto& [plugin, command] : std::vector<std::pair<std::string, std::string>>{
           {"device-layout", "get_layout"},
           {"fs", "read_file"},
           {"fs", "write_file"},
           {"os", "platform"},
           {"opener", "open_url"},
           {"store", "load"},
           {"dialog", "message"},
           {"upload", "download"},
           {"process", "restart"},
           {"resources", "close"},
           {"path", "resolve_directory"},
           {"window", "title"},
       }) {
    EXPECT_EQ(check(plugin, command), std::nullopt) << plugin << "|" << command;
  }
}

TEST(AllowList, GrantsOnlyTheMainWindowsOwnWebView) {
  // The command is one that "main" may call, so the label alone causes this refusal, and the
  // message then names the web view. The two checks further down keep the label and change one
  // other Caller field each.
  auto other = check("fs", "read_file", Caller{"settings"});
  ASSERT_TRUE(other);
  EXPECT_EQ(*other,
            "Command plugin:fs|read_file not allowed for the web view \"settings\" by the application's capabilities");
  // A child web view labelled "main" inside another window is not the window main.
  EXPECT_TRUE(check("fs", "read_file", Caller{"main", false}));
  EXPECT_TRUE(check("fs", "read_file", Caller{"main", true, shell::capability::ExecutionContext::Remote}));
}

TEST(AllowList, DeniedCommandsWinOverAllowedOnes) {
  // The pattern "ma*" covers "main" but not "other". The command remove is in both lists, and its
  // message says "denied" instead of "not allowed", which shows that the deny list decided.
  auto list = shell::capability::parse_allow_list(R"({
    "grant": {"context": "local", "windows": ["ma*"]},
    "allowedCommands": {"fs": ["read_file", "remove"]},
    "deniedCommands": {"fs": ["remove"]}
  })");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(refusal(*list, {"main"}, "fs", "read_file"), std::nullopt);
  EXPECT_EQ(refusal(*list, {"main"}, "fs", "remove"),
            "Command plugin:fs|remove denied by the application's capabilities");
  EXPECT_TRUE(refusal(*list, {"other"}, "fs", "read_file"));
}

TEST(AllowList, MalformedDataIsAnError) {
  // The inputs are an array at the top level, an object cut short, an unknown context, a string
  // where command names are listed, and a scope entry that is a bare string. Each must come back
  // as an error result, not as an exception or a partly filled list.
  for (const char* text : {"[]", "{", R"({"grant": {"context": "nowhere"}})",
                           R"({"grant": {"context": "local"}, "allowedCommands": {"fs": "read_file"}})",
                           R"({"grant": {"context": "local"}, "globalScopes": {"fs": {"allow": ["$APPDATA"]}}})"}) {
    EXPECT_FALSE(shell::capability::parse_allow_list(text)) << text;
  }
}

TEST(AllowList, LabelGlobs) {
  EXPECT_TRUE(shell::capability::label_matches("main", "main"));
  EXPECT_FALSE(shell::capability::label_matches("main", "main2"));
  EXPECT_TRUE(shell::capability::label_matches("main*", "main2"));
  EXPECT_TRUE(shell::capability::label_matches("*", ""));
  // Here "?" takes the "a" and "*" takes "XY". In the next line "?" must use up exactly one
  // character, so "m?in" needs four characters and "min" has three.
  EXPECT_TRUE(shell::capability::label_matches("m?i*n", "maiXYn"));
  EXPECT_FALSE(shell::capability::label_matches("m?in", "min"));
}

// The check installed in the app: refused and unrecognised commands read
// differently, and the application's own commands are never checked.
class Known final : public shell::Plugin {
 public:
  explicit Known(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Returning false without replying says that the command is not handled here. When it returns
  // true the reply has already been sent.
  bool handle(std::string_view command, shell::Invocation& call, shell::App&) override {
    if (command != "read_file") return false;
    call.responder.reply(shell::Reply::null());
    return true;
  }

 private:
  std::string name_;
};

// Sends one command through the app and blocks until its reply arrives. The responder refers to
// the local promise, which stays alive because get() waits for the reply. There is no timeout, so
// a command that never replies hangs the test.
shell::Reply invoke(shell::App& app, std::string command) {
  std::promise<shell::Reply> reply;
  shell::Invocation call;
  call.command = std::move(command);
  call.responder = shell::Responder([&](shell::Reply r) { reply.set_value(std::move(r)); });
  app.invoke(std::move(call));
  return reply.get_future().get();
}

TEST(AllowList, InstalledCheckRefusesBeforeThePluginAndLeavesAppCommandsAlone) {
  shell::QueueMainLoop loop;
  shell::Runtime runtime({.worker_threads = 1});
  shell::AppBuilder builder;
  builder.plugin(std::make_unique<Known>("fs")).plugin(std::make_unique<shell::NamedPlugin>("device-layout"));
  // Echoes the command name as JSON, so an application command that gets this far is recognised by
  // its own quoted name in the reply.
  builder.invoke_handler([](shell::Invocation& call, shell::App&) {
    call.responder.reply(shell::Reply::json(nlohmann::json(call.command)));
    return true;
  });
  shell::AppContext context;
  context.identifier = "test.capability";
  auto app = builder.build(std::move(context), loop, runtime);
  ASSERT_TRUE(app);
  (*app)->set_capability_check(shell::capability::command_check(shell::capability::builtin_allow_list()));

  // A null reply is of kind Json, so this shows that the granted command reached the plugin and
  // was answered.
  EXPECT_EQ(invoke(**app, "plugin:fs|read_file").kind, shell::Reply::Kind::Json);
  EXPECT_EQ(invoke(**app, "plugin:fs|stat").text,
            "Command plugin:fs|stat not allowed by the application's capabilities");
  // Refused before the plugin is looked up: the page learns nothing of what is registered.
  EXPECT_EQ(invoke(**app, "plugin:window|set_title").text,
            "Command plugin:window|set_title not allowed by the application's capabilities");
  // No window plugin is registered. The granted command title passes the check and fails at
  // lookup, whereas set_title above is stopped earlier and gets the capability message.
  EXPECT_EQ(invoke(**app, "plugin:window|title").text, "plugin window not found");
  // Granted and registered, but the named plugin implements no commands, which gives a third
  // distinct failure text.
  const auto layout = invoke(**app, "plugin:device-layout|get_layout");
  EXPECT_EQ(layout.kind, shell::Reply::Kind::Failure);
  EXPECT_EQ(layout.text, "plugin device-layout has no command get_layout");
  for (const char* command : {"render_tts_sentence", "read_epub_file"}) {
    EXPECT_EQ(invoke(**app, command).text, nlohmann::json(command).dump());
  }
}

}  // namespace
