/*
 * Pins down the replies of the mobile-tts and device-layout plugins, mostly as exact text, so a
 * change in wording, key order or number format fails a test. PluginApp builds an app around both
 * plugins and makes invoke a blocking call. Its main loop is not run, so a command that needs a
 * task on that loop would end as "no reply". The permission lists are read straight from the
 * plugins' functions, without an app.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "device_layout/device_layout.h"
#include "mobile_tts/mobile_tts.h"
#include "shell/app.h"

namespace {

// An application with the program's two own plugins, called the way the page
// calls them.
class PluginApp {
 public:
  PluginApp() : runtime_(shell::RuntimeOptions{.worker_threads = 2}) {
    shell::AppBuilder builder;
    builder.plugin(mobile_tts::make_plugin()).plugin(device_layout::make_plugin());
    shell::AppContext context;
    context.identifier = "com.quendral.test";
    app_ = std::move(*builder.build(std::move(context), loop_, runtime_));
  }

  // The parse error is not looked at, so args_json has to be valid JSON.
  shell::Reply invoke(const std::string& command, const std::string& args_json = "{}") {
    shell::Invocation call;
    call.command = command;
    call.payload = shell::parse_args(args_json).value;
    // Shared with the responder, so a reply that comes after the wait has given up still finds a
    // live promise.
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto reply = promise->get_future();
    call.responder = shell::Responder([promise](shell::Reply r) { promise->set_value(std::move(r)); });
    app_->invoke(std::move(call));
    if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return shell::Reply::failure("no reply");
    return reply.get();
  }

 private:
  shell::QueueMainLoop loop_;
  shell::Runtime runtime_;
  // Declared last and so destroyed first, while the loop and runtime it was built with still
  // exist.
  std::unique_ptr<shell::App> app_;
};

TEST(MobileTts, FixedDesktopReplies) {
  PluginApp app;
  // The comparison is on text, not parsed JSON, so the key order and the form 0.0 rather than 0
  // count as well.
  EXPECT_EQ(app.invoke("plugin:mobile-tts|audio_position").text,
            R"({"positionSeconds":0.0,"historySegments":null,"historyError":false,"listeningSecondsByDay":{}})");
  // An argument the command does not know is ignored, not refused.
  EXPECT_EQ(app.invoke("plugin:mobile-tts|is_available", R"({"ignored":1})").text, R"({"available":false})");
  for (const char* command : {"pause", "resume", "stop", "audio_pause", "audio_resume", "audio_stop"}) {
    const auto reply = app.invoke(std::string("plugin:mobile-tts|") + command);
    EXPECT_EQ(reply.kind, shell::Reply::Kind::Json) << command;
    EXPECT_EQ(reply.text, "null") << command;
  }
}

TEST(MobileTts, RequestRecords) {
  // The rows mark the edges of each record. A requestId of 4294967295 is the largest u32 and
  // passes; one more, or -1, is an invalid value, while 1.5 is an invalid type. An optional field
  // such as rate may be absent or null, unknown keys are skipped, and an integer is accepted for a
  // float. A startIndex of 2 with no sentences passes, so the index is not checked against the
  // list. Messages name the bare command, without the plugin prefix.
  const struct {
    const char* command;
    const char* args;
    const char* failure;  // nullptr: accepted, replying null
  } cases[] = {
      {"speak", R"({"payload":{"requestId":1,"sentences":["a","b"],"startIndex":0,"volume":1}})", nullptr},
      {"speak", R"({"payload":{"requestId":1,"sentences":[],"startIndex":0,"volume":0.5,"rate":null}})", nullptr},
      {"speak", R"({"payload":{"requestId":1,"sentences":[],"startIndex":2,"volume":0.5,"rate":1.25,"x":{}}})",
       nullptr},
      {"speak", R"({"payload":{"requestId":1,"startIndex":0,"volume":1}})",
       "invalid args `payload` for command `speak`: missing field `sentences`"},
      {"speak", R"({"payload":{"requestId":1,"sentences":["a",2],"startIndex":0,"volume":1}})",
       "invalid args `payload` for command `speak`: invalid type: integer `2`, expected a string"},
      {"speak", R"({"payload":{"requestId":1,"sentences":[],"startIndex":0,"volume":"loud"}})",
       "invalid args `payload` for command `speak`: invalid type: string \"loud\", expected f32"},
      {"speak", R"({})", "command speak missing required key payload"},
      {"speak", R"({"payload":[]})",
       "invalid args `payload` for command `speak`: invalid type: sequence, expected a map"},
      {"audio_session_start", R"({"payload":{"requestId":4294967295}})", nullptr},
      {"audio_session_start", R"({"payload":{"requestId":-1}})",
       "invalid args `payload` for command `audio_session_start`: invalid value: integer `-1`, expected u32"},
      {"audio_session_start", R"({"payload":{"requestId":1.5}})",
       "invalid args `payload` for command `audio_session_start`: invalid type: floating point `1.5`, expected u32"},
      {"audio_session_start", R"({"payload":{"requestId":4294967296}})",
       "invalid args `payload` for command `audio_session_start`: invalid value: integer `4294967296`, expected u32"},
      {"set_now_playing", R"({"payload":{"title":""}})", nullptr},
      {"set_now_playing", R"({"payload":{"title":"T","subtitle":null,"historyContext":"c","historyAck":["1","2"]}})",
       nullptr},
      {"set_now_playing", R"({"payload":{"subtitle":"S"}})",
       "invalid args `payload` for command `set_now_playing`: missing field `title`"},
      {"set_now_playing", R"({"payload":{"title":"T","historyAck":"1"}})",
       "invalid args `payload` for command `set_now_playing`: invalid type: string \"1\", expected a sequence"},
      {"audio_set_volume", R"({"payload":{"volume":0}})", nullptr},
      {"audio_set_volume", R"({"payload":{"volume":null}})",
       "invalid args `payload` for command `audio_set_volume`: invalid type: null, expected f32"},
  };
  // One app serves all rows, so a refused call must not disturb the ones after it.
  PluginApp app;
  for (const auto& c : cases) {
    const auto reply = app.invoke(std::string("plugin:mobile-tts|") + c.command, c.args);
    // The command and arguments are added to each message because they are what tells the rows
    // apart when one fails.
    if (c.failure) {
      EXPECT_EQ(reply.kind, shell::Reply::Kind::Failure) << c.command << " " << c.args;
      EXPECT_EQ(reply.text, c.failure) << c.command << " " << c.args;
    } else {
      EXPECT_EQ(reply.kind, shell::Reply::Kind::Json) << c.command << " " << c.args << ": " << reply.text;
      EXPECT_EQ(reply.text, "null") << c.command << " " << c.args;
    }
  }
}

// "Speak" shows that command names are case-sensitive. The listener commands and get_layout appear
// in the permission lists below, yet a call to them must still fail here: having a permission does
// not mean that the plugin answers.
TEST(OwnPlugins, UnansweredCommandsAreLeftToTheShell) {
  PluginApp app;
  for (const char* command :
       {"plugin:mobile-tts|registerListener", "plugin:mobile-tts|remove_listener", "plugin:mobile-tts|Speak",
        "plugin:device-layout|get_layout", "plugin:device-layout|registerListener"}) {
    EXPECT_EQ(app.invoke(command).kind, shell::Reply::Kind::Failure) << command;
  }
}

TEST(OwnPlugins, PermissionManifests) {
  const auto all = mobile_tts::permissions();
  // 30 is twice the 15 default names below, which fits an allow and a deny form of each. The set
  // in the next check has the same size only if no name occurs twice.
  EXPECT_EQ(all.size(), 30u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 30u);
  // A sample of both forms and both spellings: removeListener and remove-listener are separate
  // entries, so neither can stand in for the other.
  for (const char* name : {"allow-registerListener", "deny-removeListener", "allow-remove-listener",
                           "deny-set-now-playing", "allow-audio-position"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
  }
  // Vectors are compared, so the order of the defaults matters too.
  EXPECT_EQ(
      mobile_tts::default_permissions(),
      (std::vector<std::string>{"allow-is-available", "allow-speak", "allow-pause", "allow-resume", "allow-stop",
                                "allow-set-now-playing", "allow-audio-session-start", "allow-audio-set-volume",
                                "allow-audio-pause", "allow-audio-resume", "allow-audio-stop", "allow-audio-position",
                                "allow-registerListener", "allow-removeListener", "allow-remove-listener"}));
  // Again an allow and a deny form would give 2 x 3 = 6. This plugin lists only the
  // remove-listener spelling among its defaults.
  EXPECT_EQ(device_layout::permissions().size(), 6u);
  EXPECT_EQ(device_layout::default_permissions(),
            (std::vector<std::string>{"allow-get-layout", "allow-registerListener", "allow-remove-listener"}));
}

}  // namespace
