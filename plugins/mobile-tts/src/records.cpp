/*
 * Turns request JSON into records and reply records into JSON text. Each reader starts from a
 * default record, lets a Fields object fill it key by key, and leaves the outcome to result(), so
 * no single field call is checked here. The keys are camelCase in JSON and snake_case in the
 * records, and the pairing exists only in these calls.
 */
#include "mobile_tts/mobile_tts.h"
#include "shell/record.h"

namespace mobile_tts {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using base::Expected;
using shell::record::Fields;
using shell::record::read_f32;
using shell::record::read_string;
using shell::record::read_strings;
using shell::record::read_u32;

Expected<SpeakRequest> read_speak_request(const json& value) {
  SpeakRequest request;
  Fields fields(value);
  fields.required("requestId", request.request_id, read_u32);
  fields.required("sentences", request.sentences, read_strings);
  fields.required("startIndex", request.start_index, read_u32);
  fields.required("volume", request.volume, read_f32);
  // The one key of this record that may be missing.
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
  // Passed without a move, as the record holds a single number.
  return fields.result(request);
}

Expected<AudioSetVolumeRequest> read_audio_set_volume_request(const json& value) {
  AudioSetVolumeRequest request;
  Fields fields(value);
  fields.required("volume", request.volume, read_f32);
  return fields.result(request);
}

std::string to_json(const IsAvailableResponse& response) {
  // The inner pair starts with a string, so the library builds an object, {"available":false} for
  // the default record, and not an array.
  return ordered_json{{"available", response.available}}.dump();
}

std::string to_json(const AudioPositionResponse& response) {
  // Made an object explicitly: with no days the reply then holds {} where a default value would
  // give null.
  ordered_json days = ordered_json::object();
  for (const auto& [day, seconds] : response.listening_seconds_by_day) days[day] = seconds;
  ordered_json reply;
  reply["positionSeconds"] = response.position_seconds;
  // A default JSON value is null, which stands for absent segments. Present ones are written as
  // one JSON string, with their quotes escaped, not as nested JSON.
  reply["historySegments"] = response.history_segments ? ordered_json(*response.history_segments) : ordered_json();
  reply["historyError"] = response.history_error;
  reply["listeningSecondsByDay"] = std::move(days);
  return reply.dump();
}

}  // namespace mobile_tts
