// Time to the first packet of read-aloud with the Korvex voice: the model is
// warmed up with warm_tts_engine, then one 12-word sentence is rendered with
// render_tts_sentence through the dispatcher, with 1 and 4 engine workers.
// The model is a generated one of the shipped shape (random weights).
//   build/bench/speech/korvex_voice/bench_korvex_voice
// Counters: audio_s (seconds of audio in the packet), sessions (engine
// sessions run: 1 when the first attempt was plausible, 3 when none was),
// warm_s (the warm-up call: reading and loading the 83 MB weights).
// "eos_never" is the worst case: speech never ends by itself, so every
// attempt runs to the 400-frame cap; "eos_early" lets the model end speech;
// "eos_fitted" has an end-of-speech head made to end this sentence at a
// realistic length. "first_packet_contended" runs "eos_fitted" beside a thread
// of its own that is busy half of the time or all of it, as the web view's
// threads are beside the engine in the app.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "dispatcher.h"
#include "engines.h"
#include "korvex-tts/engine.h"
#include "korvex_voice.h"
#include "shell/app.h"
#include "shell/main_loop.h"
#include "shell/runtime.h"
#include "test_support/korvex_model.h"
#include "tts/commands.h"
#include "tts/model.h"
#include "tts/render_cache.h"
#include "tts/state.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs every session of the wrapped model with a fixed worker count, and counts them.
class FixedWorkers final : public tts::KorvexModel {
 public:
  FixedWorkers(std::unique_ptr<tts::KorvexModel> inner, std::uint64_t workers, std::atomic<int>& sessions)
      : inner_(std::move(inner)), workers_(workers), sessions_(sessions) {}
  std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
  std::size_t voice_count() const override { return inner_->voice_count(); }
  base::Expected<std::unique_ptr<tts::KorvexSession>> new_session(std::size_t voice,
                                                                  const korvex::SessionOptions& settings) override {
    auto fixed = settings;
    fixed.threads = workers_;
    ++sessions_;
    return inner_->new_session(voice, fixed);
  }

 private:
  std::unique_ptr<tts::KorvexModel> inner_;
  std::uint64_t workers_;
  std::atomic<int>& sessions_;
};

// The app with its dispatcher and speech state, its data in a temporary folder.
class ReadAloud {
 public:
  ReadAloud(const korvex::writer::ModelRecipe& recipe, std::uint64_t workers) {
    std::string pattern = (fs::temp_directory_path() / "ovrel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    test_support::write_korvex_model(
        root_ / "ovrel-bench" / "kokoro-models" / std::string(tts::model_folder_name(tts::TtsModel::KorvexEn35m)),
        recipe);
    tts::EngineBackends backends;
    backends.open_runtime = [] { return base::Expected<std::shared_ptr<sherpa::SpeechRuntime>>(nullptr); };
    backends.build_korvex = [this,
                             workers](const fs::path& folder) -> base::Expected<std::shared_ptr<tts::KorvexVoice>> {
      auto engine = tts::load_korvex_voice(folder);
      if (!engine) return engine;
      return std::make_shared<tts::KorvexVoice>(
          std::make_unique<FixedWorkers>(std::move((*engine)->model), workers, sessions));
    };
    state_ = std::shared_ptr<tts::TtsState>(tts::new_tts_state(tts::new_engine_loader(std::move(backends))));
    app::register_builtin_commands(registry_);
    tts::register_speech_commands(registry_);
    shell::AppBuilder builder;
    builder.manage_shared(state_);
    builder.invoke_handler(
        [this](shell::Invocation& call, shell::App& a) { return app::invoke_handler(call, a, registry_); });
    shell::AppContext context;
    context.identifier = "ovrel-bench";
    auto built = builder.build(std::move(context), loop_, runtime_);
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
  }
  ~ReadAloud() {
    runtime_.shutdown();
    fs::remove_all(root_);
  }

  shell::Reply call(const std::string& command, json args) {
    std::promise<shell::Reply> done;
    shell::Invocation invocation;
    invocation.command = command;
    invocation.payload = std::move(args);
    invocation.responder = shell::Responder([&done](shell::Reply reply) { done.set_value(std::move(reply)); });
    app_->invoke(std::move(invocation));
    auto reply = done.get_future().get();
    if (reply.kind == shell::Reply::Kind::Failure) throw std::runtime_error(command + ": " + reply.text);
    return reply;
  }

  // Empties the render cache, so the next render synthesizes again.
  void forget_rendered() { **state_->render_cache.lock() = tts::RenderCache{}; }

  std::atomic<int> sessions{0};

 private:
  fs::path root_;
  shell::QueueMainLoop loop_;
  shell::Runtime runtime_{shell::RuntimeOptions{2}};
  std::shared_ptr<tts::TtsState> state_;
  app::CommandRegistry registry_;
  std::unique_ptr<shell::App> app_;
};

// Seconds of audio in a RenderedSentence packet, from its header.
double packet_seconds(const std::vector<std::uint8_t>& packet) {
  const auto u32 = [&](std::size_t at) {
    return packet[at] | packet[at + 1] << 8 | packet[at + 2] << 16 | static_cast<std::uint32_t>(packet[at + 3]) << 24;
  };
  return static_cast<double>(u32(13)) / u32(9);
}

constexpr const char* kSentence = "The quick brown fox jumps over the lazy dog by the river.";

korvex::writer::ModelRecipe with_eos_bias(float bias) {
  auto recipe = korvex::writer::default_model_recipe();
  recipe.eos_bias = bias;
  return recipe;
}

// The end-of-speech head fitted to end the sentence after 45 frames (3.6 s,
// 3.3 words a second).
korvex::writer::ModelRecipe with_fitted_eos() {
  auto recipe = korvex::writer::default_model_recipe();
  recipe.speech_frames = 45;
  recipe.speech_text = kSentence;
  return recipe;
}

void first_packet(benchmark::State& state, const korvex::writer::ModelRecipe& recipe) {
  const auto workers = static_cast<std::uint64_t>(state.range(0));
  ReadAloud app(recipe, workers);
  const auto warm_start = std::chrono::steady_clock::now();
  app.call("warm_tts_engine", json::object());
  const std::chrono::duration<double> warm = std::chrono::steady_clock::now() - warm_start;
  const json request{{"text", kSentence}, {"requestId", 0}, {"renderToken", 1}};
  double audio_seconds = 0;
  int sessions = 0;
  for (auto _ : state) {
    const int before = app.sessions.load();
    const auto reply = app.call("render_tts_sentence", request);
    sessions = app.sessions.load() - before;
    audio_seconds = packet_seconds(reply.bytes);
    state.PauseTiming();
    app.forget_rendered();
    state.ResumeTiming();
  }
  state.counters["audio_s"] = audio_seconds;
  state.counters["sessions"] = sessions;
  state.counters["warm_s"] = warm.count();
}

// Another program's thread on the same cores, as the web view's are in the
// app: busy for `busy_percent` of every 8 ms, asleep for the rest.
class Competitor {
 public:
  explicit Competitor(std::int64_t busy_percent)
      : thread_([busy_percent](std::stop_token stop) {
          const auto period = std::chrono::milliseconds(8);
          const auto busy = period * busy_percent / 100;
          while (!stop.stop_requested()) {
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < busy) {
            }
            std::this_thread::sleep_until(start + period);
          }
        }) {}

 private:
  std::jthread thread_;
};

// first_packet with a competing thread: arguments workers, busy percent.
void first_packet_contended(benchmark::State& state, const korvex::writer::ModelRecipe& recipe) {
  const Competitor competitor(state.range(1));
  first_packet(state, recipe);
}

BENCHMARK_CAPTURE(first_packet, eos_never, with_eos_bias(-30.0f))
    ->Arg(1)
    ->Arg(4)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// With this bias the generated model ends the first attempt after 98 frames
// (7.84 s), a plausible length for 12 words.
BENCHMARK_CAPTURE(first_packet, eos_early, with_eos_bias(-3.1f))
    ->Arg(1)
    ->Arg(4)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(first_packet, eos_fitted, with_fitted_eos())
    ->Arg(1)
    ->Arg(4)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Run inside a cage of 4 cores (taskset -c 4-7) so that the competitor takes
// a share of the workers' cores.
BENCHMARK_CAPTURE(first_packet_contended, eos_fitted, with_fitted_eos())
    ->Args({1, 50})
    ->Args({4, 50})
    ->Args({1, 100})
    ->Args({4, 100})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
