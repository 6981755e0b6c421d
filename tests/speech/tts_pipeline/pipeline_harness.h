#pragma once
// The speech harness with the pipeline's state and commands, helpers to drive
// a session, and a stand-in for the phone's player: it reads the chunk files
// in name order and deletes each once "played".
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session.h"
#include "speech_harness.h"

namespace pipeline_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One chunk file as the player read it.
struct PlayedChunk {
  std::string name;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t channels = 0, bits = 0, format = 0;
  std::uint32_t data_bytes = 0;
  std::size_t file_bytes = 0;
  double seconds() const { return byte_rate == 0 ? 0 : static_cast<double>(data_bytes) / byte_rate; }
};

// Reads a WAV file's header fields; throws when it is not a 44-byte-header WAV.
PlayedChunk read_chunk(const fs::path& file);

// {index, text} records for the payload, numbered from `first`.
json sentences(const std::vector<std::string>& texts, std::uint32_t first = 0);

class PipelineHarness {
 public:
  explicit PipelineHarness(std::shared_ptr<tts::EngineLoader> loader = nullptr);
  // Stops every session it started and waits for their workers to end.
  ~PipelineHarness();

  tts_test::SpeechHarness& speech() { return speech_; }
  tts_test::EngineScript& script() { return speech_.script(); }

  // tts_pipeline_start with `payload` (startIndex 0 added when absent); the
  // installed session is remembered so that its worker is waited for.
  shell::Reply start(json payload, std::optional<std::uint32_t> suggested_id = std::nullopt);
  shell::Reply append(std::uint32_t session_id, json sentence_records);
  shell::Reply stop(std::uint32_t session_id);

  // The installed session, if any.
  std::shared_ptr<tts_pipeline::PipelineSession> installed();
  // Waits until every worker started so far has let go of its session.
  bool wait_workers_ended(std::chrono::milliseconds timeout = 10s);

  fs::path chunk_folder() const;
  // Names of the ".wav" files in the chunk folder, sorted.
  std::vector<std::string> wav_files() const;
  // Every file name in the chunk folder, sorted.
  std::vector<std::string> all_files() const;
  // Waits until `done` holds, polling.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

 private:
  void remember_installed();

  tts_test::SpeechHarness speech_;
  std::mutex sessions_mutex_;
  // Held to the end, so a worker's end shows as the session's count of
  // holders dropping (see wait_workers_ended).
  std::vector<std::shared_ptr<tts_pipeline::PipelineSession>> sessions_;
};

// The phone's player: plays (reads) the first ".wav" in name order, then
// deletes it, while it is not paused. Also watches the folder's backlog.
class Consumer {
 public:
  explicit Consumer(fs::path folder, bool paused = false);
  ~Consumer();

  void pause() { paused_ = true; }
  void resume() { paused_ = false; }
  // The chunks played so far, in order.
  std::vector<PlayedChunk> played();
  // The most files, and the most seconds, ever seen waiting at once.
  std::size_t most_files() const { return most_files_.load(); }
  double most_seconds();

 private:
  void run();

  fs::path folder_;
  std::atomic<bool> paused_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<PlayedChunk> played_;
  std::atomic<std::size_t> most_files_{0};
  double most_seconds_ = 0;
  std::thread thread_;
};

}  // namespace pipeline_test
