/*
 * Queues sentences between the command handlers and the worker and carries the stop signal. One
 * mutex guards the queue and one condition variable serves both sleeps, in take_sentence and in
 * wait. The stop flag and the active id are atomics, so they can be read without the mutex.
 */
#include "session.h"

#include <algorithm>

#include "base/text.h"

namespace tts_pipeline {

std::vector<PipelineSentence> trimmed_sentences(std::vector<PipelineSentence> sentences) {
  // Indexes are left alone: if sentence 3 is only spaces, 2 is followed by 4.
  for (PipelineSentence& sentence : sentences) sentence.text = std::string(base::trim_unicode_space(sentence.text));
  std::erase_if(sentences, [](const PipelineSentence& sentence) { return sentence.text.empty(); });
  return sentences;
}

PipelineSession::PipelineSession(std::shared_ptr<std::atomic<std::uint32_t>> active_id, std::uint32_t id,
                                 std::vector<PipelineSentence> sentences)
    : active_id_(std::move(active_id)), id_(id) {
  for (PipelineSentence& sentence : trimmed_sentences(std::move(sentences))) queue_.push_back(std::move(sentence));
}

void PipelineSession::request_stop() {
  stop_.exchange(true);
  // Taking the lock orders the flag before any wait that has not begun yet,
  // so no waiter sleeps through the stop.
  { std::lock_guard lock(queue_mutex_); }
  wake_.notify_all();
}

void PipelineSession::append(std::vector<PipelineSentence> sentences) {
  {
    std::lock_guard lock(queue_mutex_);
    for (PipelineSentence& sentence : trimmed_sentences(std::move(sentences))) queue_.push_back(std::move(sentence));
  }
  wake_.notify_one();
}

bool PipelineSession::queue_empty() {
  std::lock_guard lock(queue_mutex_);
  return queue_.empty();
}

std::optional<PipelineSentence> PipelineSession::take_sentence() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    // Tested before the queue, so a dead session gives out nothing even with sentences left.
    if (!is_live()) return std::nullopt;
    if (!queue_.empty()) {
      PipelineSentence sentence = std::move(queue_.front());
      queue_.pop_front();
      return sentence;
    }
    // The time limit is needed because a change of the active id notifies nobody; it is noticed
    // within about 200 ms.
    wake_.wait_for(lock, kSentenceWait);
  }
}

void PipelineSession::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_mutex_);
  // Checked under the lock that request_stop takes, so a stop cannot slip in between this test and
  // the sleep. Waking early is allowed, so callers must test their condition again.
  if (is_stopped()) return;
  wake_.wait_for(lock, timeout);
}

}  // namespace tts_pipeline
