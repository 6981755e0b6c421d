#include "worker.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <system_error>
#include <vector>

#include "chunks.h"
#include "tts/guard.h"
#include "tts/render.h"
#include "tts_speed/time_stretch.h"

namespace tts_pipeline {
namespace {

// A rendered sentence waiting to be published.
struct PendingChunk {
  std::vector<std::uint8_t> bytes;  // the whole WAV file
  double duration = 0;              // seconds
  std::uint32_t chunk = 0;
  std::uint32_t sentence = 0;
};

void report(const std::string& message) { std::fprintf(stderr, "[tts-pipeline] %s\n", message.c_str()); }

class Worker {
 public:
  explicit Worker(PipelineWorker owned) : w_(std::move(owned)) {
    const tts::RenderGuard guard = tts::new_render_guard(w_.state->active_id, w_.state->cancelled_tokens, w_.session_id,
                                                         tts::kPipelineRenderToken);
    check_ = [guard, session = w_.session] { return tts::render_guard_is_current(guard) && !session->is_stopped(); };
  }

  void run() {
    w_.playback_rate = tts::effective_playback_rate(w_.playback_rate);
    std::error_code error;
    std::filesystem::create_directories(w_.chunk_folder, error);
    if (error) {
      report("failed to create " + w_.chunk_folder.string() + ": " + error.message());
      return;
    }
    if (session().is_stopped()) return;
    // NaN fails the comparison and becomes 0 too.
    double offset = w_.offset_seconds > 0 ? w_.offset_seconds : 0.0;
    std::uint32_t chunk = 0;

    for (;;) {
      if (!session().is_current()) return;
      // Nothing more to render: what was held back goes out now.
      if (!pending_.empty() && session().queue_empty() && !flush_pending_chunks()) return;
      std::optional<PipelineSentence> sentence = session().take_sentence();
      if (!sentence) return;

      std::optional<PendingChunk> made = render_chunk(*sentence, chunk, offset);
      if (!made) return;
      ++chunk;
      if (!place(std::move(*made))) return;
      if (session().is_stopped()) return;
    }
  }

 private:
  PipelineSession& session() { return *w_.session; }

  // The sentence as a chunk file's bytes: rendered, cut at the resume offset
  // (which then applies to no later sentence) and sped up; or, when that
  // fails while the session is still wanted, a short silence in its place.
  // Nothing when the worker must end.
  std::optional<PendingChunk> render_chunk(const PipelineSentence& sentence, std::uint32_t chunk, double& offset) {
    base::Expected<std::vector<std::uint8_t>> bytes = base::unexpected(std::string());
    double duration = 0;
    auto rendered = pipeline_render(sentence.text);
    if (rendered) {
      const auto stretched =
          tts_speed::time_stretch(rendered->samples, rendered->sample_rate, offset, w_.playback_rate);
      offset = 0;
      bytes = pcm_i16_to_wav(stretched, rendered->sample_rate);
      duration = static_cast<double>(stretched.size()) / std::max<std::uint32_t>(rendered->sample_rate, 1);
    } else {
      bytes = base::unexpected(std::move(rendered).error());
    }
    if (bytes) return PendingChunk{std::move(*bytes), duration, chunk, sentence.index};

    if (!session().is_live()) return std::nullopt;
    report("chunk " + std::to_string(chunk) + " (sentence " + std::to_string(sentence.index) +
           ") failed: " + bytes.error());
    const std::vector<std::int16_t> silence(kPlaceholderSamples, 0);
    auto placeholder = pcm_i16_to_wav(silence, kPlaceholderRate);
    if (!placeholder) {
      report("could not encode placeholder for chunk " + std::to_string(chunk) + ": " + placeholder.error());
      return std::nullopt;
    }
    return PendingChunk{std::move(*placeholder), 0.02, chunk, sentence.index};
  }

  // A fault inside the engine fails this sentence only (the slot's lock
  // remembers it, as it does for the sentence command).
  base::Expected<tts::RenderOutput> pipeline_render(const std::string& text) {
    try {
      return tts::render_sentence_pcm(*w_.state, tts::kPipelineSlot, w_.model, w_.model_dir, text, w_.sid, check_);
    } catch (const std::exception& fault) {
      return base::unexpected(std::string(fault.what()));
    }
  }

  // Publishes the chunk at once, or holds it back while the player has run
  // dry. False when the worker must end.
  bool place(PendingChunk made) {
    if (pending_.empty()) {
      std::map<std::filesystem::path, double> known;
      const bool player_dry =
          made.chunk != 0 && buffered_audio(w_.chunk_folder, known).value_or(BufferedAudio{}).files == 0;
      if (!player_dry) return write_with_room(made);
    }
    pending_.push_back(std::move(made));
    double held = 0;
    for (const PendingChunk& waiting : pending_) held += waiting.duration;
    return held < kRefillSeconds || flush_pending_chunks();
  }

  // Waits until the folder has room for the chunk (the player deletes what
  // it has played), then publishes it. False when the worker must end: the
  // session ended while waiting (the chunk is dropped) or the write failed.
  bool write_with_room(const PendingChunk& made) {
    std::map<std::filesystem::path, double> known;
    for (;;) {
      if (!session().is_live()) return false;
      const auto buffered = buffered_audio(w_.chunk_folder, known);
      if (!buffered || buffered->files == 0) break;
      if (buffered->files < kMaxBufferedFiles && buffered->seconds + made.duration <= kMaxBufferedSeconds) break;
      session().wait(kRoomPoll);
    }
    return publish(made);
  }

  bool flush_pending_chunks() {
    std::vector<PendingChunk> chunks = std::move(pending_);
    pending_.clear();
    for (const PendingChunk& made : chunks) {
      if (!publish(made)) return false;
    }
    return true;
  }

  bool publish(const PendingChunk& made) {
    auto written = write_chunk_file(made.chunk, made.sentence, made.bytes);
    if (!written && session().is_live()) {
      report("could not publish chunk " + std::to_string(made.chunk) + ": " + written.error());
    }
    return written.has_value();
  }

  base::Expected<void> write_chunk_file(std::uint32_t chunk, std::uint32_t sentence,
                                        const std::vector<std::uint8_t>& bytes) {
    if (!session().is_live()) return base::unexpected(std::string("Cancelled"));
    return publish_file(w_.chunk_folder, chunk_file_name(chunk, sentence), bytes);
  }

  PipelineWorker w_;
  tts::RenderCheck check_;
  std::vector<PendingChunk> pending_;
};

}  // namespace

void pipeline_worker(PipelineWorker worker) { Worker(std::move(worker)).run(); }

std::string worker_thread_name(std::uint32_t session_id) {
  return ("tts-pipeline-" + std::to_string(session_id)).substr(0, 15);
}

base::Expected<void> spawn_pipeline_worker(PipelineWorker worker) {
  try {
    const std::string name = worker_thread_name(worker.session_id);
    std::thread thread([worker = std::move(worker)]() mutable {
      try {
        pipeline_worker(std::move(worker));
      } catch (const std::exception& fault) {
        report(std::string("worker failed: ") + fault.what());
      }
    });
    pthread_setname_np(thread.native_handle(), name.c_str());
    thread.detach();
    return {};
  } catch (const std::system_error& error) {
    return base::unexpected("Failed to spawn TTS pipeline worker: " + error.code().message());
  }
}

}  // namespace tts_pipeline
