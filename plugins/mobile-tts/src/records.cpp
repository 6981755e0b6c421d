#include <limits>

#include "mobile_tts/mobile_tts.h"
#include "shell/args.h"

namespace mobile_tts {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using base::Expected;
using base::unexpected;

Expected<std::uint32_t> read_u32(const json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return unexpected("invalid value: integer `" + value.dump() + "`, expected u32");
  return unexpected(shell::args::type_mismatch(value, "u32"));
}

Expected<float> read_f32(const json& value) {
  if (!value.is_number()) return unexpected(shell::args::type_mismatch(value, "f32"));
  return static_cast<float>(value.get<double>());
}

Expected<std::string> read_string(const json& value) {
  if (!value.is_string()) return unexpected(shell::args::type_mismatch(value, "a string"));
  return value.get<std::string>();
}

Expected<std::vector<std::string>> read_strings(const json& value) {
  if (!value.is_array()) return unexpected(shell::args::type_mismatch(value, "a sequence"));
  std::vector<std::string> strings;
  for (const json& element : value) {
    auto text = read_string(element);
    if (!text) return unexpected(std::move(text).error());
    strings.push_back(std::move(*text));
  }
  return strings;
}

// Reads the fields of one record in order; the first problem wins.
class Fields {
 public:
  explicit Fields(const json& record) : record_(record) {}

  template <class T, class Read>
  void required(const char* key, T& out, Read read) {
    if (!error_.empty()) return;
    const json* value = find(key);
    if (!value) {
      error_ = std::string("missing field `") + key + "`";
      return;
    }
    assign(*value, out, read);
  }

  template <class T, class Read>
  void optional(const char* key, std::optional<T>& out, Read read) {
    if (!error_.empty()) return;
    const json* value = find(key);
    if (!value || value->is_null()) return;
    T read_value{};
    assign(*value, read_value, read);
    if (error_.empty()) out = std::move(read_value);
  }

  template <class Record>
  Expected<Record> result(Record record) {
    if (!error_.empty()) return unexpected(error_);
    return record;
  }

 private:
  const json* find(const char* key) const {
    const auto it = record_.find(key);
    return it == record_.end() ? nullptr : &*it;
  }

  template <class T, class Read>
  void assign(const json& value, T& out, Read read) {
    auto read_value = read(value);
    if (!read_value) {
      error_ = std::move(read_value).error();
      return;
    }
    out = std::move(*read_value);
  }

  const json& record_;
  std::string error_;
};

}  // namespace

Expected<SpeakRequest> read_speak_request(const json& value) {
  SpeakRequest request;
  Fields fields(value);
  fields.required("requestId", request.request_id, read_u32);
  fields.required("sentences", request.sentences, read_strings);
  fields.required("startIndex", request.start_index, read_u32);
  fields.required("volume", request.volume, read_f32);
  fields.optional("rate", request.rate, read_f32);
  return fields.result(std::move(request));
}

Expected<NowPlayingRequest> read_now_playing_request(const json& value) {
  NowPlayingRequest request;
  Fields fields(value);
  fields.required("title", request.title, read_string);
  fields.optional("subtitle", request.subtitle, read_string);
  fields.optional("historyContext", request.history_context, read_string);
  fields.optional("historyAck", request.history_ack, read_strings);
  return fields.result(std::move(request));
}

Expected<AudioSessionStartRequest> read_audio_session_start_request(const json& value) {
  AudioSessionStartRequest request;
  Fields fields(value);
  fields.required("requestId", request.request_id, read_u32);
  return fields.result(request);
}

Expected<AudioSetVolumeRequest> read_audio_set_volume_request(const json& value) {
  AudioSetVolumeRequest request;
  Fields fields(value);
  fields.required("volume", request.volume, read_f32);
  return fields.result(request);
}

std::string to_json(const IsAvailableResponse& response) {
  return ordered_json{{"available", response.available}}.dump();
}

std::string to_json(const AudioPositionResponse& response) {
  ordered_json days = ordered_json::object();
  for (const auto& [day, seconds] : response.listening_seconds_by_day) days[day] = seconds;
  ordered_json reply;
  reply["positionSeconds"] = response.position_seconds;
  reply["historySegments"] = response.history_segments ? ordered_json(*response.history_segments) : ordered_json();
  reply["historyError"] = response.history_error;
  reply["listeningSecondsByDay"] = std::move(days);
  return reply.dump();
}

}  // namespace mobile_tts
