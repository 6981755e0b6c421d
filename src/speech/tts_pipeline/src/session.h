#pragma once
// One started pipeline: the sentences its worker has not taken yet, and the
// two ways it ends (its own stop flag, or the active render id moving on).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tts_pipeline {

struct PipelineSentence {
  std::string text;  // trimmed of Unicode white space, never empty
  std::uint32_t index = 0;
};

// The sentences as they are queued: each text trimmed of Unicode white space,
// the empty ones dropped, in order.
std::vector<PipelineSentence> trimmed_sentences(std::vector<PipelineSentence> sentences);

// How long the worker waits for a sentence before it looks at the flags again.
inline constexpr std::chrono::milliseconds kSentenceWait{200};

// Shared by the command that installed it, the pipeline state and the worker;
// freed when the last of them lets go.
class PipelineSession {
 public:
  PipelineSession(std::shared_ptr<std::atomic<std::uint32_t>> active_id, std::uint32_t id,
                  std::vector<PipelineSentence> sentences);
  PipelineSession(const PipelineSession&) = delete;
  PipelineSession& operator=(const PipelineSession&) = delete;

  std::uint32_t id() const { return id_; }
  // While the active render id is still this session's id.
  bool is_current() const { return active_id_->load() == id_; }
  bool is_stopped() const { return stop_.load(); }
  // Not stopped and still current: the session's work is still wanted.
  bool is_live() const { return !is_stopped() && is_current(); }

  // Sets the stop flag (once and for good) and wakes every waiter.
  void request_stop();
  // Queues the sentences (trimmed, empty ones dropped) and wakes one waiter.
  void append(std::vector<PipelineSentence> sentences);
  bool queue_empty();

  // The front sentence, waiting for one up to kSentenceWait at a time;
  // nothing once the session is stopped or no longer current.
  std::optional<PipelineSentence> take_sentence();
  // Sleeps up to `timeout`, or less when the session is woken.
  void wait(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> active_id_;
  const std::uint32_t id_;
  std::mutex queue_mutex_;
  std::deque<PipelineSentence> queue_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
};

}  // namespace tts_pipeline
