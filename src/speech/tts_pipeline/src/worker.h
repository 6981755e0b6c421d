#pragma once
// The pipeline's worker: takes the session's sentences one by one, renders
// each in the pipeline's engine slot, and publishes it as a chunk file when
// the player has room for it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/expected.h"
#include "session.h"
#include "tts/model.h"
#include "tts/state.h"

namespace tts_pipeline {

// Flow control: the most files and seconds of audio waiting in the folder
// before the next chunk waits for the player to delete one.
inline constexpr std::size_t kMaxBufferedFiles = 30;
inline constexpr double kMaxBufferedSeconds = 24.0;
// After the player ran dry, chunks are held back until this much audio is
// ready (or nothing more is queued), so it restarts with a real backlog.
inline constexpr double kRefillSeconds = 8.0;
inline constexpr std::chrono::milliseconds kRoomPoll{50};

// What a sentence that cannot be rendered becomes: 480 zero samples at 24 kHz.
inline constexpr std::size_t kPlaceholderSamples = 480;
inline constexpr std::uint32_t kPlaceholderRate = 24000;

// Everything a started worker owns.
struct PipelineWorker {
  tts::TtsState* state = nullptr;  // managed state: lives as long as the app
  std::filesystem::path model_dir;
  std::filesystem::path chunk_folder;
  std::shared_ptr<PipelineSession> session;
  double offset_seconds = 0;  // cut from the first sentence that renders
  double playback_rate = 1;
  std::uint32_t session_id = 0;
  std::int32_t sid = 0;  // already resolved for the model
  tts::TtsModel model = tts::kDefaultModel;
};

// The thread body: runs until the session is stopped or stale, or a chunk
// cannot be published. Reports its failures on the standard error stream
// only. Never uninstalls the session and never deletes a file.
void pipeline_worker(PipelineWorker worker);

// "tts-pipeline-{id}", cut to the 15 bytes a Linux thread name can hold.
std::string worker_thread_name(std::uint32_t session_id);

// Starts `pipeline_worker` on a detached thread of its own, named after the
// session. Fails with "Failed to spawn TTS pipeline worker: {}".
base::Expected<void> spawn_pipeline_worker(PipelineWorker worker);

}  // namespace tts_pipeline
