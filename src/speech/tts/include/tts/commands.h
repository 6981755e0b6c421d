#pragma once
// The speech commands that this library answers, for the dispatcher.
#include <span>
#include <string_view>

#include "shell/app.h"
#include "shell/ipc.h"

namespace tts {

struct SpeechCommand {
  std::string_view name;
  // Decodes the call's arguments, does the work (on the runtime's blocking
  // pool where it is slow) and replies once.
  void (*handler)(shell::Invocation call, shell::App& app);
};

// render_tts_sentence, render_tts_preview, set_active_tts_id,
// cancel_tts_render, check_tts_models, get_tts_model_path,
// get_tts_model_asset_hash, warm_tts_engine, reset_tts_runtime,
// download_tts_models (which sends "tts-download-progress" events),
// cancel_tts_model_download, cleanup_all_tts_models, cleanup_other_tts_models
// and list_tts_model_files. Each expects the app to manage a `TtsState`.
std::span<const SpeechCommand> speech_commands();

// Adds the speech commands to the dispatcher's registry. A template so that
// this library need not link the dispatcher's, which links this one; call it
// with an `app::CommandRegistry`.
template <class Registry>
void register_speech_commands(Registry& registry) {
  for (const SpeechCommand& command : speech_commands()) registry.add(command.name, command.handler);
}

}  // namespace tts
