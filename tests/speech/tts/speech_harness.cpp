/*
 * Sends speech commands through the real dispatcher to engines whose answers a test scripts. A
 * call becomes an invocation of the app, is found in the registry and, for a render, ends in a
 * FakeEngine; the reply comes back through a promise. All fake engines of one harness share one
 * EngineScript, which records their calls and can hold, fail or replace a synthesis. It is used
 * from the test's thread and from worker threads, so its calls and its held state are guarded by a
 * mutex. The remaining helpers put model files in place and unpack replies.
 */
#include "speech_harness.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace tts_test {
namespace {

using namespace std::chrono_literals;

class FakeEngine final : public tts::LoadedEngine {
 public:
  FakeEngine(tts::TtsModel model, std::shared_ptr<EngineScript> script) : model_(model), script_(std::move(script)) {}
  tts::TtsModel model() const override { return model_; }
  base::Expected<tts::SynthesizedAudio> synthesize(std::string_view text, std::int32_t sid,
                                                   const tts::RenderCheck& check) override {
    return script_->run(model_, std::string(text), sid, check);
  }

 private:
  tts::TtsModel model_;
  std::shared_ptr<EngineScript> script_;
};

class FakeLoader final : public tts::EngineLoader {
 public:
  explicit FakeLoader(std::shared_ptr<EngineScript> script) : script_(std::move(script)) {}
  // Succeeds for any model and ignores the folder. The new engine gets the same script, so calls
  // from all slots land in one list.
  base::Expected<std::unique_ptr<tts::LoadedEngine>> load(tts::TtsModel model, const fs::path&) override {
    script_->note_load();
    return std::unique_ptr<tts::LoadedEngine>(std::make_unique<FakeEngine>(model, script_));
  }

 private:
  std::shared_ptr<EngineScript> script_;
};

}  // namespace

struct EventLog final : shell::EventSink {
  std::vector<std::pair<std::string, std::string>> delivered;  // main loop only
  void deliver(const std::string& event, const std::string& payload_json) override {
    delivered.emplace_back(event, payload_json);
  }
};

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so it needs a writable string, which afterwards holds
  // the real path.
  std::string pattern = (fs::temp_directory_path() / "ovrel-tts-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not throw for a file that cannot be removed, which
  // matters in a destructor.
  fs::remove_all(path_, ignored);
}

tts::SynthesizedAudio tone_for(const std::string& text, double seconds, std::uint32_t rate) {
  // The pitch, 150 to 249 Hz, comes from the text: the same text gives the same samples, and
  // different texts usually differ.
  const double hertz = 150 + static_cast<double>(std::hash<std::string>{}(text) % 100);
  tts::SynthesizedAudio audio;
  audio.sample_rate = rate;
  // For example, 0.25 s at 24000 Hz are 6000 samples; a fraction of a sample is dropped.
  audio.samples.resize(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < audio.samples.size(); ++i) {
    audio.samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hertz * i / rate));
  }
  return audio;
}

void EngineScript::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

// The flag changes under the mutex so that a render about to wait cannot miss it; the waiters are
// woken after the unlock and need not queue for the mutex.
void EngineScript::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

// Waits until that many syntheses have begun since the script was made, earlier ones included.
// Gives false after 10 seconds, so a stuck test fails and does not hang.
bool EngineScript::wait_started(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 10s, [&] { return calls_.size() >= count; });
}

// Returns a copy, since a worker may add to the list as soon as the mutex is free.
std::vector<SynthesisCall> EngineScript::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

base::Expected<tts::SynthesizedAudio> EngineScript::run(tts::TtsModel model, const std::string& text, std::int32_t sid,
                                                        const tts::RenderCheck& check) {
  std::unique_lock lock(mutex_);
  // Recorded before anything can fail, so failing and held calls count too, and wait_started() can
  // see a render that is still held.
  calls_.push_back({model, text, sid});
  changed_.notify_all();
  // An exception stands for a crash in the engine; the next line is the orderly error return.
  if (text == throw_for_text) throw std::runtime_error("engine blew up");
  if (text == fail_for_text) return base::unexpected(std::string("engine failed"));
  // Like the speech runtime: poll the check while "working", stop early when
  // it turns false, and answer what there is.
  while (held_ && tts::still_wanted(check)) changed_.wait_for(lock, 1ms);
  // Whether released or cancelled, the call returns complete audio, so it is up to the caller to
  // check once more and drop it.
  return audio ? audio(text) : tone_for(text);
}

SpeechHarness::SpeechHarness(std::shared_ptr<tts::EngineLoader> loader, Extension extend) {
  data_ = root_.path() / "data";
  // The app's folders must lie inside the temporary directory, so these are set before the app is
  // built. They hold for the whole process, and a later harness overwrites them.
  setenv("XDG_DATA_HOME", root_.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_.path() / "cache").c_str(), 1);

  // A null loader selects the scripted engines; a test of real engines passes its own.
  if (!loader) loader = std::make_shared<FakeLoader>(script_);
  state_ = std::shared_ptr<tts::TtsState>(tts::new_tts_state(std::move(loader)));
  app::register_builtin_commands(registry_);
  tts::register_speech_commands(registry_);

  shell::AppBuilder builder;
  builder.manage_shared(state_);
  // Runs after the normal commands are registered and before the app is built, so a test can still
  // add commands and managed state.
  if (extend) extend(builder, registry_);
  builder.invoke_handler(
      [this](shell::Invocation& call, shell::App& app) { return app::invoke_handler(call, app, registry_); });
  shell::AppContext context;
  // The identifier becomes the name of the data folder below XDG_DATA_HOME, which is how it comes
  // to equal data_.
  context.identifier = "data";
  auto built = builder.build(std::move(context), loop_, runtime_);
  if (!built) throw std::runtime_error(built.error());
  app_ = std::move(*built);
  event_log_ = std::make_shared<EventLog>();
  app_->add_event_sink(event_log_);
  // install() and model_folder() write below data_, so if the app looked elsewhere, every model
  // would seem to be missing.
  if (app_->paths().data != data_) throw std::runtime_error("unexpected data folder " + app_->paths().data.string());
}

SpeechHarness::~SpeechHarness() {
  // First, because a render still held would keep a worker busy while shutdown() waits for it.
  script_->release();
  runtime_.shutdown();  // finishes the blocking work that still uses the app's state
}

std::vector<std::string> SpeechHarness::events(const std::string& event) {
  // Runs the loop until it reaches this quit: everything posted before it runs.
  loop_.post([this] { loop_.quit(); });
  loop_.run();
  // The log is never emptied, so each call returns the payloads from the start, not just the new
  // ones.
  std::vector<std::string> payloads;
  for (const auto& [name, payload] : event_log_->delivered) {
    if (name == event) payloads.push_back(payload);
  }
  return payloads;
}

std::future<shell::Reply> SpeechHarness::call_async(const std::string& command, json args) {
  // Shared, so that the promise lives until the reply arrives, even if the caller has dropped the
  // future by then.
  auto promise = std::make_shared<std::promise<shell::Reply>>();
  auto future = promise->get_future();
  shell::Invocation call;
  call.command = command;
  call.payload = std::move(args);
  call.responder = shell::Responder([promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
  app_->invoke(std::move(call));
  return future;
}

shell::Reply SpeechHarness::call(const std::string& command, json args) {
  auto future = call_async(command, std::move(args));
  // A command that never replies becomes a test failure and a failure reply, so the test run goes
  // on.
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << command << " did not reply";
    return shell::Reply::failure("no reply");
  }
  return future.get();
}

fs::path SpeechHarness::model_folder(tts::TtsModel model) const {
  return data_ / "kokoro-models" / std::string(tts::model_folder_name(model));
}

void SpeechHarness::install(tts::TtsModel model) {
  static const std::map<tts::TtsModel, std::vector<std::string>> kFiles{
      {tts::TtsModel::KittenMiniEnV08, {"model.onnx", "voices.bin", "tokens.txt", "lexicon.txt", "guesser.fst"}},
      {tts::TtsModel::Supertonic3Int8,
       {"duration_predictor.int8.onnx", "text_encoder.int8.onnx", "vector_estimator.int8.onnx", "vocoder.int8.onnx",
        "tts.json", "unicode_indexer.bin", "voice.bin"}},
      {tts::TtsModel::KorvexEn35m,
       {"korvex-en-35m.fp16.safetensors", "tokenizer.model", "korvex-en-f1.npy", "korvex-en-m1.npy",
        "WEIGHTS_LICENSE.md"}},
  };
  const auto folder = model_folder(model);
  fs::create_directories(folder);
  // Each file holds just its own name. That satisfies a check for presence, but a real engine
  // could not load it.
  for (const auto& name : kFiles.at(model)) std::ofstream(folder / name) << name;
}

Packet decode_packet(const shell::Reply& reply) {
  if (reply.kind != shell::Reply::Kind::Bytes) throw std::runtime_error("not a binary reply: " + reply.text);
  const auto& b = reply.bytes;
  // The fixed header is 18 bytes; the reads below rely on this check.
  if (b.size() < 18) throw std::runtime_error("short packet");
  const auto u32 = [&](std::size_t at) {
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // not fit in an int.
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                      static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  Packet packet{b[0], u32(1), u32(5), u32(9), u32(13), b[17], {}};
  // Samples start after the header, low byte first; an odd last byte is left out. The count field
  // is not compared with the samples found, so a test can check it.
  for (std::size_t at = 18; at + 1 < b.size(); at += 2) {
    packet.samples.push_back(static_cast<std::int16_t>(b[at] | b[at + 1] << 8));
  }
  return packet;
}

std::string failure_text(const shell::Reply& reply) {
  // Any other reply is returned in a marked form, so a comparison with the expected message fails
  // and shows what came instead.
  return reply.kind == shell::Reply::Kind::Failure ? reply.text : "(not a failure: " + reply.text + ")";
}

// Gives nothing for an empty slot and also for one whose lock is broken, so the two look alike
// here. A slot number out of range throws.
std::optional<tts::TtsModel> slot_model(tts::TtsState& state, std::size_t slot) {
  auto held = state.engine_slots.at(slot).engine.lock();
  if (!held || !**held) return std::nullopt;
  return (**held)->model();
}

}  // namespace tts_test
