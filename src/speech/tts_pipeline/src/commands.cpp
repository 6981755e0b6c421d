/*
 * Turns three app commands into operations on the one installed pipeline session. Each handler
 * reads its JSON payload into a struct through take_payload, which has already replied when it
 * returns nothing. A start checks the voice, advances the active render id, swaps its new session
 * into the shared state and spawns a worker for it. Append and stop act on the installed session
 * only when the id matches, and otherwise still reply with null. The state's lock guards which
 * session is installed; the session guards its own queue.
 */
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "session.h"
#include "shell/args.h"
#include "shell/commands.h"
#include "shell/record.h"
#include "tts/guard.h"
#include "tts/model.h"
#include "tts/render.h"
#include "tts/state.h"
#include "tts_pipeline/tts_pipeline.h"
#include "worker.h"

namespace tts_pipeline {
namespace {

using json = nlohmann::json;
using shell::Invocation;
using shell::record::Fields;

// What a start asks for. Absent optional fields stay empty here, and their defaults are chosen in
// start().
struct StartPayload {
  std::vector<PipelineSentence> sentences;
  std::optional<std::int32_t> sid;
  std::optional<std::string> model_id;
  std::uint32_t start_index = 0;  // read for the record's sake; the worker numbers chunks itself
  std::optional<double> offset_seconds;
  std::optional<double> playback_rate;
};

struct AppendPayload {
  std::uint32_t session_id = 0;
  std::vector<PipelineSentence> sentences;
};

struct StopPayload {
  std::uint32_t session_id = 0;
};

// Takes the text as sent: trimming and the dropping of empty sentences happen later, when the
// session queues them.
base::Expected<PipelineSentence> read_sentence(const json& value) {
  PipelineSentence sentence;
  Fields fields(value);
  fields.required("index", sentence.index, shell::record::read_u32);
  fields.required("text", sentence.text, shell::record::read_string);
  return fields.result(std::move(sentence));
}

base::Expected<std::vector<PipelineSentence>> read_sentences(const json& value) {
  return shell::record::read_sequence<PipelineSentence>(value, read_sentence);
}

base::Expected<StartPayload> read_start(const json& value) {
  StartPayload payload;
  Fields fields(value);
  fields.required("sentences", payload.sentences, read_sentences);
  fields.optional("sid", payload.sid, shell::record::read_i32);
  fields.optional("modelId", payload.model_id, shell::record::read_string);
  fields.required("startIndex", payload.start_index, shell::record::read_u32);
  fields.optional("offsetSeconds", payload.offset_seconds, shell::record::read_f64);
  fields.optional("playbackRate", payload.playback_rate, shell::record::read_f64);
  return fields.result(std::move(payload));
}

base::Expected<AppendPayload> read_append(const json& value) {
  AppendPayload payload;
  Fields fields(value);
  fields.required("sessionId", payload.session_id, shell::record::read_u32);
  fields.required("sentences", payload.sentences, read_sentences);
  return fields.result(std::move(payload));
}

base::Expected<StopPayload> read_stop(const json& value) {
  StopPayload payload;
  Fields fields(value);
  fields.required("sessionId", payload.session_id, shell::record::read_u32);
  return fields.result(payload);
}

// The call's `payload` as a record; on failure replies with the argument message.
template <class Payload>
std::optional<Payload> take_payload(const Invocation& call, base::Expected<Payload> (*read)(const json&)) {
  // Both failures below send the reply themselves, so a caller that gets nothing must return
  // without replying again.
  auto record = shell::args::record(call, "payload");
  if (!record) {
    shell::fail(call.responder, std::move(record).error());
    return std::nullopt;
  }
  auto payload = read(**record);
  if (!payload) {
    shell::fail(call.responder, shell::args::invalid(call, "payload", payload.error()));
    return std::nullopt;
  }
  return std::move(*payload);
}

// The order of steps matters: whatever can be refused without side effects comes before the id
// advances, and the session is installed before its worker starts.
base::Expected<json> start(shell::App& app, StartPayload payload, std::optional<std::uint32_t> suggested_id) {
  tts::TtsState& state = app.state<tts::TtsState>();
  TtsPipelineState& pipeline = app.state<TtsPipelineState>();

  auto model = tts::parse_model_id(payload.model_id);
  if (!model) return base::unexpected(std::move(model).error());
  const auto model_dir = tts::model_dir(app, *model);
  // Checked while the older session is still current, so a start for a voice that is not there
  // leaves running playback alone.
  if (!tts::model_files_present(model_dir, *model)) {
    return base::unexpected("TTS voice files are missing in " + model_dir.string() + ". Download the voice again.");
  }
  // From here on every older sentence render and pipeline session is stale.
  auto id = tts::advance_active_id(state, suggested_id.value_or(0));
  if (!id) return base::unexpected(std::move(id).error());
  const std::int32_t sid = tts::speaker_for_model(*model, payload.sid);

  // The id has already moved on, so a failure from here on still leaves older sessions ended.
  if (app.paths().data.empty()) return base::unexpected(std::string("unknown path"));
  const auto chunk_folder = app.paths().data / std::string(kChunkFolderName);
  std::error_code error;
  std::filesystem::create_directories(chunk_folder, error);
  if (error) return base::unexpected(error.message());

  // Shares the counter itself, not a copy of its value. If another caller advances the id before
  // the worker runs, this session is already stale and the worker ends at its first check.
  auto session = std::make_shared<PipelineSession>(state.active_id, *id, std::move(payload.sentences));
  {
    // The inner block releases the lock before the worker is spawned, so other commands need not
    // wait for thread creation.
    auto installed = pipeline.session.lock();
    if (!installed) return base::unexpected(std::move(installed).error());
    // Swap and stop happen under one lock, so two starts at once cannot both take out the same
    // session. The old pointer is null when nothing was installed.
    if (auto replaced = std::exchange(**installed, session)) replaced->request_stop();
  }

  PipelineWorker worker;
  worker.state = &state;
  worker.model_dir = model_dir;
  worker.chunk_folder = chunk_folder;
  // The state holds its own reference since the swap above, so this one can move to the worker.
  worker.session = std::move(session);
  worker.offset_seconds = payload.offset_seconds.value_or(0.0);
  worker.playback_rate = tts::effective_playback_rate(payload.playback_rate);
  worker.session_id = *id;
  worker.sid = sid;
  worker.model = *model;
  // A session whose worker could not start stays installed until the next start or stop.
  if (auto spawned = spawn_pipeline_worker(std::move(worker)); !spawned) return base::unexpected(spawned.error());
  return json{{"sessionId", *id}};
}

void tts_pipeline_start(Invocation call, shell::App& app) {
  std::optional<std::uint32_t> suggested_id;
  // A bad suggestedId ends the call here, before the payload is looked at.
  if (!shell::take(call, shell::args::optional_u32(call, "suggestedId"), suggested_id)) return;
  auto payload = take_payload(call, read_start);
  if (!payload) return;
  shell::reply(call.responder, start(app, std::move(*payload), suggested_id));
}

void tts_pipeline_append(Invocation call, shell::App& app) {
  auto payload = take_payload(call, read_append);
  if (!payload) return;
  // Held to the end of the handler, so no start or stop can replace the session between the checks
  // and the append. The order is this lock first, then the session's queue lock; session methods
  // must not take this one.
  auto installed = app.state<TtsPipelineState>().session.lock();
  if (!installed) return shell::fail(call.responder, std::move(installed).error());
  const std::shared_ptr<PipelineSession>& session = **installed;
  // Stale ids are no error: the player may still be appending to a session
  // that something newer replaced.
  if (session && session->id() == payload->session_id && session->is_live()) {
    session->append(std::move(payload->sentences));
  }
  shell::reply(call.responder, json(nullptr));
}

void tts_pipeline_stop(Invocation call, shell::App& app) {
  auto payload = take_payload(call, read_stop);
  if (!payload) return;
  auto installed = app.state<TtsPipelineState>().session.lock();
  if (!installed) return shell::fail(call.responder, std::move(installed).error());
  std::shared_ptr<PipelineSession>& session = **installed;
  // Liveness is not asked for here, so a session that has merely gone stale is removed as well.
  // Another id leaves the installed session untouched.
  if (session && session->id() == payload->session_id) {
    session->request_stop();
    // Drops only the state's reference. A worker still running down keeps the session alive
    // through its own.
    session.reset();
  }
  shell::reply(call.responder, json(nullptr));
}

// Has static storage, so the span that pipeline_commands() returns stays valid for the whole run.
constexpr std::array<tts::SpeechCommand, 3> kPipelineCommands{{
    {"tts_pipeline_start", tts_pipeline_start},
    {"tts_pipeline_append", tts_pipeline_append},
    {"tts_pipeline_stop", tts_pipeline_stop},
}};

}  // namespace

std::span<const tts::SpeechCommand> pipeline_commands() { return kPipelineCommands; }

}  // namespace tts_pipeline
