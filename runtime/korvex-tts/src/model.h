// The loaded model: every weight, table and the worker pool, immutable after
// loading except for the pool handle.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "decoder.h"
#include "korvex-tts/config.h"
#include "korvex-tts/tokenizer.h"
#include "pool.h"
#include "weights.h"

namespace korvex {

struct LanguageModel {
  LmWeights weights;
  std::vector<float> rope_freqs;  // head_width / 2
  std::uint64_t head_width = 0;
  LmConfig config;
};

// The KV caches, trunk scratch and decoder state of a session that ended,
// kept for the next session on the same model (see session_state.h).
struct SessionBuffers;

struct SpeechModel {
  LanguageModel lm;
  Decoder decoder;
  UnigramTokenizer tokenizer;
  ModelConfig config;
  mutable std::mutex pool_mutex;
  mutable std::shared_ptr<WorkerPool> pool;
  // The seeded attempts and sentences of an engine run one session after
  // another: each takes over the buffers of the one before.
  mutable std::mutex spare_mutex;
  mutable std::shared_ptr<SessionBuffers> spare_buffers;
};

// A counted reference to the model's current pool.
std::shared_ptr<WorkerPool> current_pool(const SpeechModel& model);
// Rebuilds the pool when the session asks for another worker count
// (0 = the default count).
void set_thread_count(const SpeechModel& model, std::uint64_t threads);

}  // namespace korvex
