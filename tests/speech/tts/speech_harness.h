#pragma once
// A real dispatcher and app around a `TtsState` whose engines are scripted
// fakes, with the app's folders in a temporary directory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "shell/app.h"
#include "shell/main_loop.h"
#include "shell/runtime.h"
#include "tts/commands.h"
#include "tts/engine.h"
#include "tts/model.h"
#include "tts/state.h"

namespace tts_test {

namespace fs = std::filesystem;
using nlohmann::json;

// A folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct SynthesisCall {
  tts::TtsModel model;
  std::string text;
  std::int32_t sid;
};

// What the fake engines do, shared by every engine the loader builds.
class EngineScript {
 public:
  // Audio for a text; by default 0.25 s of a tone whose pitch depends on the text.
  std::function<tts::SynthesizedAudio(const std::string& text)> audio;
  std::optional<std::string> throw_for_text;  // synthesizing this text throws
  std::optional<std::string> fail_for_text;   // synthesizing this text fails with "engine failed"

  // While held, syntheses wait until released or until their check turns false.
  void hold();
  void release();
  // Waits until `count` syntheses have started.
  bool wait_started(std::size_t count);

  std::vector<SynthesisCall> calls();
  std::size_t loads() const { return loads_.load(); }

  // Used by the fakes.
  void note_load() { ++loads_; }
  base::Expected<tts::SynthesizedAudio> run(tts::TtsModel model, const std::string& text, std::int32_t sid,
                                            const tts::RenderCheck& check);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<SynthesisCall> calls_;
  std::atomic<std::size_t> loads_{0};
};

tts::SynthesizedAudio tone_for(const std::string& text, double seconds = 0.25, std::uint32_t rate = 24000);

struct EventLog;

class SpeechHarness {
 public:
  // Lets a test add states and commands of other libraries before the app is built.
  using Extension = std::function<void(shell::AppBuilder& builder, app::CommandRegistry& registry)>;

  // Engines from `loader`, or scripted fakes (see `script()`) when none is given.
  explicit SpeechHarness(std::shared_ptr<tts::EngineLoader> loader = nullptr, Extension extend = {});
  ~SpeechHarness();

  // Calls a command through the dispatcher and waits for its reply.
  shell::Reply call(const std::string& command, json args = json::object());
  std::future<shell::Reply> call_async(const std::string& command, json args = json::object());

  fs::path model_folder(tts::TtsModel model) const;
  // Creates the model's required files (empty).
  void install(tts::TtsModel model);

  // The payloads of the events named `event` sent so far, in order (runs
  // what the app has posted to its main loop first).
  std::vector<std::string> events(const std::string& event);

  tts::TtsState& state() { return *state_; }
  shell::App& app() { return *app_; }
  EngineScript& script() { return *script_; }
  const fs::path& data_folder() const { return data_; }

 private:
  TempDir root_;
  fs::path data_;
  shell::QueueMainLoop loop_;
  shell::Runtime runtime_{shell::RuntimeOptions{2}};
  std::shared_ptr<EngineScript> script_ = std::make_shared<EngineScript>();
  std::shared_ptr<tts::TtsState> state_;
  app::CommandRegistry registry_;
  std::unique_ptr<shell::App> app_;
  std::shared_ptr<EventLog> event_log_;
};

// The packet's fields.
struct Packet {
  std::uint8_t version;
  std::uint32_t channels, reserved, sample_rate, count;
  std::uint8_t cache_hit;
  std::vector<std::int16_t> samples;
};
Packet decode_packet(const shell::Reply& reply);

std::string failure_text(const shell::Reply& reply);

// The model whose engine the slot holds, if any.
std::optional<tts::TtsModel> slot_model(tts::TtsState& state, std::size_t slot);

}  // namespace tts_test
