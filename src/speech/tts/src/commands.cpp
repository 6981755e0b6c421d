/*
 * Turns calls from the interface into work on the shared TtsState and sends back one reply per
 * call. A handler first decodes its arguments, then either works on the calling thread or hands a
 * job to the blocking pool; rendering, hashing, warming and downloading take the second way. Jobs
 * hold the state by reference and own copies of their arguments, because the handler has returned
 * by the time they finish. The table at the end ties the command names to the handlers.
 */
#include "tts/commands.h"

#include <array>
#include <exception>
#include <functional>
#include <system_error>

#include "base/text.h"
#include "cleanup.h"
#include "download.h"
#include "engine_slots.h"
#include "fingerprint.h"
#include "preview.h"
#include "sentence.h"
#include "shell/args.h"
#include "shell/commands.h"
#include "tts/guard.h"
#include "tts/model.h"
#include "tts/state.h"

namespace tts {
namespace {

using json = nlohmann::json;
using shell::Invocation;
using shell::Reply;

void render_tts_sentence(Invocation call, shell::App& app) {
  namespace args = shell::args;
  SentenceRequest request;
  std::optional<std::string> diagnostic_session;
  std::optional<std::uint32_t> diagnostic_ordinal;
  // A take that answers false has already replied with the failure. The chain stops there, so a
  // call with several bad arguments still gets a single reply and the handler must not send
  // another.
  if (!shell::take(call, args::text(call, "text"), request.text) ||
      !shell::take(call, args::optional_i32(call, "sid"), request.sid) ||
      !shell::take(call, args::optional_text(call, "modelId"), request.model_id) ||
      !shell::take(call, args::optional_u32(call, "engineSlot"), request.engine_slot) ||
      !shell::take(call, args::u32(call, "requestId"), request.request_id) ||
      !shell::take(call, args::u32(call, "renderToken"), request.render_token) ||
      !shell::take(call, args::optional_text(call, "diagnosticSessionId"), diagnostic_session) ||
      !shell::take(call, args::optional_u32(call, "diagnosticOrdinal"), diagnostic_ordinal) ||
      !shell::take(call, args::optional_number(call, "playbackRate"), request.playback_rate) ||
      !shell::take(call, args::optional_number(call, "offsetSeconds"), request.offset_seconds)) {
    return;
  }
  TtsState& state = app.state<TtsState>();
  // The captures are evaluated here, on the calling thread: the models root is resolved before the
  // job starts, and the request is moved into it. Only the state is held by reference, which works
  // because it is never torn down.
  shell::reply_blocking(
      app, call, "TTS sentence worker failed: ", [&state, root = models_root(app), request = std::move(request)] {
        auto packet = render_sentence_task(state, root, request);
        // Success goes out as a raw reply rather than JSON, unlike the preview below; failures
        // take the same form in both.
        return packet ? Reply::raw(std::move(*packet)) : Reply::failure(std::move(packet).error());
      });
}

void render_tts_preview(Invocation call, shell::App& app) {
  namespace args = shell::args;
  PreviewRequest request;
  // A preview call carries no request id or render token, so there is nothing in it for
  // cancel_tts_render to name.
  if (!shell::take(call, args::text(call, "text"), request.text) ||
      !shell::take(call, args::optional_i32(call, "sid"), request.sid) ||
      !shell::take(call, args::optional_text(call, "modelId"), request.model_id)) {
    return;
  }
  TtsState& state = app.state<TtsState>();
  shell::reply_blocking(app, call,
                        "TTS preview worker failed: ", [&state, root = models_root(app), request = std::move(request)] {
                          auto wav = render_preview_task(state, root, request);
                          return wav ? Reply::json(json(std::move(*wav))) : Reply::failure(std::move(wav).error());
                        });
}

void set_active_tts_id(Invocation call, shell::App& app) {
  std::uint32_t id = 0;
  if (!shell::take(call, shell::args::u32(call, "id"), id)) return;
  // The answered id can differ from the one asked for, so the caller has to go on with the answer.
  // With 7 active, asking for 3 gives max(3, 7 + 1) = 8, while asking for 20 gives 20. Renders
  // that carry an older request id stop being wanted from here on.
  auto active = advance_active_id(app.state<TtsState>(), id);
  shell::reply(call.responder,
               active ? base::Expected<json>(json(*active)) : base::unexpected(std::move(active).error()));
}

void cancel_tts_render(Invocation call, shell::App& app) {
  std::uint32_t token = 0;
  if (!shell::take(call, shell::args::u32(call, "renderToken"), token)) return;
  // This marks one token and leaves the active id alone, so other renders of the session go on.
  // The mark lasts until the active id next advances, which empties the token set.
  auto cancelled = cancel_render(app.state<TtsState>(), token);
  shell::reply(call.responder, cancelled ? base::Expected<json>(json(nullptr)) : base::unexpected(cancelled.error()));
}

// The model named by the call's `modelId`; on failure replies and answers nothing.
std::optional<TtsModel> decode_model(const Invocation& call) {
  std::optional<std::string> id;
  if (!shell::take(call, shell::args::optional_text(call, "modelId"), id)) return std::nullopt;
  // A call without modelId is not an error: the empty optional selects the default model.
  auto model = parse_model_id(id);
  if (!model) {
    call.responder.reply(Reply::failure(std::move(model).error()));
    return std::nullopt;
  }
  return *model;
}

void check_tts_models(Invocation call, shell::App& app) {
  auto model = decode_model(call);
  if (!model) return;
  // Tests only that the required files are there, not their digests, and creates nothing, so a
  // model that was never downloaded simply answers false.
  shell::reply(call.responder, json(model_files_present(model_dir(app, *model), *model)));
}

void get_tts_model_path(Invocation call, shell::App& app) {
  auto model = decode_model(call);
  if (!model) return;
  const auto folder = model_dir(app, *model);
  std::error_code error;
  // The folder is created so that the answered path exists even before a download. One that is
  // already there is no error.
  std::filesystem::create_directories(folder, error);
  if (error) return shell::fail(call.responder, error.message());
  shell::reply(call.responder, json(base::path_text(folder)));
}

void get_tts_model_asset_hash(Invocation call, shell::App& app) {
  std::optional<std::string> id;
  if (!shell::take(call, shell::args::optional_text(call, "modelId"), id)) return;
  TtsState& state = app.state<TtsState>();
  shell::reply_blocking(app, call, "TTS model hash worker failed: ", [&state, root = models_root(app), id] {
    // The id is parsed inside the job, so an unknown one is reported through the job's reply and
    // decode_model, which replies by itself, is not used.
    auto model = parse_model_id(id);
    if (!model) return Reply::failure(std::move(model).error());
    const auto folder = model_dir(root, *model);
    // Checked before hashing, so an incomplete folder gets this message and no fingerprint is
    // computed for it.
    if (!model_files_present(folder, *model)) return Reply::failure("Models not downloaded");
    auto hash = model_asset_hash(state, *model, folder);
    return hash ? Reply::json(json(std::move(*hash))) : Reply::failure(std::move(hash).error());
  });
}

void warm_tts_engine(Invocation call, shell::App& app) {
  std::optional<std::string> id;
  if (!shell::take(call, shell::args::optional_text(call, "modelId"), id)) return;
  TtsState& state = app.state<TtsState>();
  // The id goes to warm_engine undecoded, which leaves the choice of model, and the failure for an
  // unknown id, to that call.
  shell::reply_blocking(app, call, "TTS warmup worker failed: ", [&state, root = models_root(app), id] {
    auto warm = warm_engine(state, root, id);
    return warm ? Reply::json(json(*warm)) : Reply::failure(std::move(warm).error());
  });
}

void reset_tts_runtime(Invocation call, shell::App& app) {
  auto reset = reset_runtime(app.state<TtsState>());
  shell::reply(call.responder, reset ? base::Expected<json>(json(nullptr)) : base::unexpected(reset.error()));
}

void download_tts_models(Invocation call, shell::App& app) {
  std::optional<std::string> id;
  if (!shell::take(call, shell::args::optional_text(call, "modelId"), id)) return;
  TtsState& state = app.state<TtsState>();
  // The whole download runs on the blocking pool, so the runtime's workers
  // stay free to serve a cancel meanwhile.
  shell::reply_blocking(app, call, "TTS download worker failed: ", [&state, &app, root = models_root(app), id] {
    // Progress leaves as events while the call's single reply waits for the end of the download.
    // The sink holds the app by reference, so the app must outlive the job.
    const ProgressSink sink = [&app](const TtsDownloadProgress& progress) {
      app.emit_text(std::string(kDownloadProgressEvent), progress_json(progress));
    };
    auto downloaded = download_model(state, root, id, sink);
    return downloaded ? Reply::json(json(nullptr)) : Reply::failure(std::move(downloaded).error());
  });
}

void cancel_tts_model_download(Invocation call, shell::App& app) {
  // The reply below confirms only that the cancel was passed on. How the download ended is told by
  // the reply to download_tts_models.
  cancel_download(app.state<TtsState>());
  shell::reply(call.responder, json(nullptr));
}

void cleanup_all_tts_models(Invocation call, shell::App& app) {
  // Works on the calling thread and replies when the files, engines and caches have been dealt
  // with. A failure does not mean that nothing was deleted, since the files go first.
  auto cleaned = cleanup_all_models(app.state<TtsState>(), models_root(app));
  shell::reply(call.responder, cleaned ? base::Expected<json>(json(nullptr)) : base::unexpected(cleaned.error()));
}

void cleanup_other_tts_models(Invocation call, shell::App& app) {
  std::optional<std::string> id;
  if (!shell::take(call, shell::args::optional_text(call, "modelId"), id)) return;
  // Without a modelId the default Korvex model is the one kept; an unknown id fails before
  // anything is deleted.
  auto cleaned = cleanup_other_models(app.state<TtsState>(), models_root(app), id);
  shell::reply(call.responder, cleaned ? base::Expected<json>(json(nullptr)) : base::unexpected(cleaned.error()));
}

void list_tts_model_files(Invocation call, shell::App& app) {
  std::optional<std::string> id;
  if (!shell::take(call, shell::args::optional_text(call, "modelId"), id)) return;
  // A folder that does not exist is still a success, answered as one explanatory line in the list.
  auto lines = list_model_files(models_root(app), id);
  shell::reply(call.responder, lines ? base::Expected<json>(json(std::move(*lines))) : base::unexpected(lines.error()));
}

// The size must match the number of entries. Too many do not compile, but too few leave entries
// with an empty name and a null handler, which register_speech_commands would add like the others.
constexpr std::array<SpeechCommand, 14> kSpeechCommands{{
    {"render_tts_sentence", render_tts_sentence},
    {"render_tts_preview", render_tts_preview},
    {"set_active_tts_id", set_active_tts_id},
    {"cancel_tts_render", cancel_tts_render},
    {"check_tts_models", check_tts_models},
    {"get_tts_model_path", get_tts_model_path},
    {"get_tts_model_asset_hash", get_tts_model_asset_hash},
    {"warm_tts_engine", warm_tts_engine},
    {"reset_tts_runtime", reset_tts_runtime},
    {"download_tts_models", download_tts_models},
    {"cancel_tts_model_download", cancel_tts_model_download},
    {"cleanup_all_tts_models", cleanup_all_tts_models},
    {"cleanup_other_tts_models", cleanup_other_tts_models},
    {"list_tts_model_files", list_tts_model_files},
}};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const SpeechCommand> speech_commands() { return kSpeechCommands; }

}  // namespace tts
