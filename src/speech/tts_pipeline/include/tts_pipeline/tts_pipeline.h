#pragma once
// The streaming synthesis pipeline: a worker thread of its own renders a list
// of sentences ahead of a phone's native audio player and hands each one over
// as a WAV file in the chunk folder `tts-pipeline` under the app's data
// folder. The player plays the ".wav" files in name order and deletes each
// once played; the pipeline only adds files, and reads what is left in the
// folder as the player's backlog.
//
//   tts_pipeline_start  {payload: {sentences: [{index, text}], startIndex, sid?, modelId?,
//                        offsetSeconds?, playbackRate?}, suggestedId?}  →  {"sessionId": id}
//   tts_pipeline_append {payload: {sessionId, sentences}}  →  null
//   tts_pipeline_stop   {payload: {sessionId}}             →  null
//
// A start advances the active render id (as `set_active_tts_id` does) and its
// new id is the session id: anything that advances the id later ends the
// session, and so do a stop and the next start.
#include <memory>
#include <span>
#include <string_view>

#include "base/guarded.h"
#include "tts/commands.h"

namespace tts_pipeline {

inline constexpr std::string_view kChunkFolderName = "tts-pipeline";

class PipelineSession;

// The managed state: the session installed by the last start, until it is
// stopped or replaced. A replaced session may still be running down on its
// own thread.
struct TtsPipelineState {
  base::Guarded<std::shared_ptr<PipelineSession>> session;
};

// tts_pipeline_start, tts_pipeline_append and tts_pipeline_stop. They expect
// the app to manage a `TtsPipelineState` and a `tts::TtsState`.
std::span<const tts::SpeechCommand> pipeline_commands();

// Adds the pipeline's commands to the dispatcher's registry (an
// `app::CommandRegistry`).
template <class Registry>
void register_pipeline_commands(Registry& registry) {
  for (const tts::SpeechCommand& command : pipeline_commands()) registry.add(command.name, command.handler);
}

}  // namespace tts_pipeline
