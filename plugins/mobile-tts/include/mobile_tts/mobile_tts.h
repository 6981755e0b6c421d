#pragma once
// The desktop side of the `mobile-tts` plugin: phones speak and play audio
// through it; on the desktop every command answers at once with a fixed value
// after checking its request record, and no event is ever sent.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace mobile_tts {

inline constexpr const char* kPluginName = "mobile-tts";

struct SpeakRequest {
  std::uint32_t request_id = 0;
  std::vector<std::string> sentences;
  std::uint32_t start_index = 0;
  float volume = 0;
  std::optional<float> rate;
};

struct NowPlayingRequest {
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> history_context;
  std::optional<std::vector<std::string>> history_ack;
};

struct AudioSessionStartRequest {
  std::uint32_t request_id = 0;
};

struct AudioSetVolumeRequest {
  float volume = 0;
};

// Each reader gives the record, or the record error ("missing field `title`",
// "invalid value: integer `-1`, expected u32", ...). Unknown keys are ignored.
base::Expected<SpeakRequest> read_speak_request(const nlohmann::json& value);
base::Expected<NowPlayingRequest> read_now_playing_request(const nlohmann::json& value);
base::Expected<AudioSessionStartRequest> read_audio_session_start_request(const nlohmann::json& value);
base::Expected<AudioSetVolumeRequest> read_audio_set_volume_request(const nlohmann::json& value);

struct IsAvailableResponse {
  bool available = false;
};

struct AudioPositionResponse {
  double position_seconds = 0;
  std::optional<std::string> history_segments;
  bool history_error = false;
  std::map<std::string, double> listening_seconds_by_day;
};

// Compact JSON with the keys in record order.
std::string to_json(const IsAvailableResponse& response);
std::string to_json(const AudioPositionResponse& response);

// The plugin's state: the application it belongs to.
struct MobileTts {
  shell::App* app = nullptr;
};

std::unique_ptr<shell::Plugin> make_plugin();

// The plugin's permission manifest: "allow-" and "deny-" for each command,
// and the default set of the "allow-" permissions.
std::vector<std::string> permissions();
std::vector<std::string> default_permissions();

}  // namespace mobile_tts
