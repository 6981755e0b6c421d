/*
 * Answers the plugin's commands from a table whose rows pair a name with an argument check and a
 * ready-made reply. The plugin looks up the row when a command arrives, then runs the check and
 * the reply as a task on the application's runtime, so the handler returns before the answer is
 * made. The set-up call has to come before the first command, since each task insists on the state
 * it creates. The permission names come from a separate list, so a new command has to be entered
 * in both.
 */
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mobile_tts/mobile_tts.h"
#include "shell/args.h"
#include "shell/commands.h"

namespace mobile_tts {
namespace {

// Checks the call's `payload` against its record; the values are not used on
// the desktop.
template <class Record>
using RecordReader = base::Expected<Record> (*)(const nlohmann::json&);

// The reader is a template argument rather than a parameter, so each instance is a plain function
// whose address fits the `check` column of the table.
template <class Record, RecordReader<Record> read>
base::Expected<void> check_payload(const shell::Invocation& call) {
  auto record = shell::args::record(call, "payload");
  if (!record) return base::unexpected(std::move(record).error());
  // The first star opens the Expected, the second reaches the JSON value it refers to.
  if (auto value = read(**record); !value) {
    return base::unexpected(shell::args::invalid(call, "payload", value.error()));
  }
  return {};
}

// Never looks at the call, so arguments sent with these commands are ignored.
base::Expected<void> no_payload(const shell::Invocation&) { return {}; }

// This is JSON text, like the other replies, not an empty string.
std::string null_reply() { return "null"; }
std::string not_available() { return to_json(IsAvailableResponse{}); }
// The default record gives position 0.0, null segments, no error and an empty object of days.
std::string nothing_playing() { return to_json(AudioPositionResponse{}); }

struct Command {
  std::string_view name;
  base::Expected<void> (*check)(const shell::Invocation&);
  std::string (*reply)();
};

constexpr std::array<Command, 12> kCommands{{
    {"is_available", no_payload, not_available},
    {"speak", check_payload<SpeakRequest, read_speak_request>, null_reply},
    {"pause", no_payload, null_reply},
    {"resume", no_payload, null_reply},
    {"stop", no_payload, null_reply},
    {"set_now_playing", check_payload<NowPlayingRequest, read_now_playing_request>, null_reply},
    {"audio_session_start", check_payload<AudioSessionStartRequest, read_audio_session_start_request>, null_reply},
    {"audio_set_volume", check_payload<AudioSetVolumeRequest, read_audio_set_volume_request>, null_reply},
    {"audio_pause", no_payload, null_reply},
    {"audio_resume", no_payload, null_reply},
    {"audio_stop", no_payload, null_reply},
    {"audio_position", no_payload, nothing_playing},
}};

// Every command of the manifest, the listener commands of the shell included.
constexpr std::array<std::string_view, 15> kPermissionCommands{"is_available",
                                                               "speak",
                                                               "pause",
                                                               "resume",
                                                               "stop",
                                                               "set_now_playing",
                                                               "audio_session_start",
                                                               "audio_set_volume",
                                                               "audio_pause",
                                                               "audio_resume",
                                                               "audio_stop",
                                                               "audio_position",
                                                               "registerListener",
                                                               "removeListener",
                                                               "remove_listener"};

// "audio_set_volume" becomes "audio-set-volume", while "registerListener" has no underscore and
// stays as it is. "removeListener" and "remove_listener" therefore remain two different
// permissions.
std::string permission_suffix(std::string_view command) {
  std::string suffix(command);
  for (char& c : suffix) {
    if (c == '_') c = '-';
  }
  return suffix;
}

class MobileTtsPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return kPluginName; }

  base::Expected<void> init(shell::App& app) override {
    // A second set-up keeps the first state and its application pointer.
    if (!state_) state_ = MobileTts{&app};
    return {};
  }

  bool handle(std::string_view command, shell::Invocation& call, shell::App& app) override {
    const Command* found = nullptr;
    for (const Command& known : kCommands) {
      if (known.name == command) found = &known;
    }
    // The listener commands are not in the table, so they end here too, with the call still
    // unchanged.
    if (!found) return false;
    // Argument messages name the command itself, not its plugin address.
    call.command = std::string(command);
    // The row lives in a static table, so its pointer stays valid in the task. The task also holds
    // `this`, so the plugin must outlive it, and the caller's call is moved from afterwards.
    app.runtime().spawn([this, found, call = std::move(call)] {
      state();
      if (auto checked = found->check(call); !checked) return shell::fail(call.responder, checked.error());
      call.responder.reply(shell::Reply::json(found->reply()));
    });
    return true;
  }

 private:
  // Set-up always creates the state; a command without it is a broken invariant.
  const MobileTts& state() const {
    if (!state_) {
      std::fprintf(stderr, "state not managed: mobile_tts::MobileTts\n");
      std::abort();
    }
    return *state_;
  }

  std::optional<MobileTts> state_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_plugin() { return std::make_unique<MobileTtsPlugin>(); }

// Two entries for each of the 15 names, 30 in all, with "allow-" directly before its "deny-".
std::vector<std::string> permissions() {
  std::vector<std::string> names;
  for (std::string_view command : kPermissionCommands) {
    names.push_back("allow-" + permission_suffix(command));
    names.push_back("deny-" + permission_suffix(command));
  }
  return names;
}

std::vector<std::string> default_permissions() {
  std::vector<std::string> names;
  for (std::string_view command : kPermissionCommands) names.push_back("allow-" + permission_suffix(command));
  return names;
}

}  // namespace mobile_tts
