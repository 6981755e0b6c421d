/*
 * Builds the engine for a model folder, either through the sherpa runtime or as a Korvex voice.
 * load picks the route by model: the sherpa routes fill a configuration with file paths and pass
 * it to create, which opens the runtime on first use, while the Korvex route needs no runtime.
 * Korvex voices and Kitten front ends go through shared_for_folder, so slots on the same folder
 * share one object. The environment is read anew for each sherpa configuration.
 */
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/guarded.h"
#include "engines.h"
#include "kitten_frontend/kitten_frontend.h"
#include "sherpa_engine.h"
#include "tts/model.h"

namespace tts {
namespace {

namespace fs = std::filesystem;
using kitten_frontend::KittenFrontend;

constexpr std::int32_t kDefaultThreads = 4;
constexpr std::int32_t kMaxThreads = 8;

// The last object built for a model folder, reachable only while some engine
// slot still holds it.
template <class T>
struct SharedEntry {
  // One entry is kept per cache, so building for a second folder replaces the first. Going back to
  // the first then builds a new object, even if a slot still holds the old one.
  fs::path folder;
  std::weak_ptr<T> object;
};

template <class T>
using SharedCache = base::Guarded<std::optional<SharedEntry<T>>>;

// The live object built from `folder`, or a new one from `build`. The cache
// stays locked while building, so two slots loading one folder build it once.
// A failed build leaves the entry as it was.
template <class T, class Build>
base::Expected<std::shared_ptr<T>> shared_for_folder(SharedCache<T>& cache, const fs::path& folder, Build build) {
  auto entry = cache.lock();
  if (!entry) return base::unexpected(std::move(entry).error());
  std::optional<SharedEntry<T>>& held = **entry;
  if (held && held->folder == folder) {
    // A matching folder is not enough: once the last slot has let go, the weak pointer is expired
    // and the code falls through to a new build.
    if (auto live = held->object.lock()) return live;
  }
  base::Expected<std::shared_ptr<T>> built = build();
  if (!built) return built;
  held = SharedEntry<T>{folder, *built};
  return built;
}

// Adapts a shared voice to the engine interface. Several of these may point at one KorvexVoice,
// which is freed when the last of them goes.
class KorvexLoadedEngine final : public LoadedEngine {
 public:
  explicit KorvexLoadedEngine(std::shared_ptr<KorvexVoice> engine) : engine_(std::move(engine)) {}
  TtsModel model() const override { return TtsModel::KorvexEn35m; }
  base::Expected<SynthesizedAudio> synthesize(std::string_view text, std::int32_t sid,
                                              const RenderCheck& check) override {
    return synthesize_korvex(*engine_, text, sid, check);
  }

 private:
  std::shared_ptr<KorvexVoice> engine_;
};

std::string path_utf8(const fs::path& path) { return path.string(); }

class VoiceEngineLoader final : public EngineLoader {
 public:
  explicit VoiceEngineLoader(EngineBackends backends) : backends_(std::move(backends)) {}

  base::Expected<std::unique_ptr<LoadedEngine>> load(TtsModel model, const fs::path& folder) override {
    switch (model) {
      case TtsModel::KittenMiniEnV08: return load_kitten(folder);
      case TtsModel::Supertonic3Int8: return load_supertonic(folder);
      case TtsModel::KorvexEn35m: return load_korvex(folder);
    }
    // Reached only by a value outside the enumerators.
    return base::unexpected(std::string("Unknown TTS model"));
  }

 private:
  // Opens the runtime once and hands out shared pointers to it. The mutex is held during opening,
  // so two first loads cannot open it twice. A failed open is not remembered, and the next load
  // tries again.
  base::Expected<std::shared_ptr<sherpa::SpeechRuntime>> runtime() {
    std::lock_guard lock(runtime_mutex_);
    if (!runtime_) {
      auto opened = backends_.open_runtime();
      if (!opened) return opened;
      runtime_ = std::move(*opened);
    }
    return runtime_;
  }

  // The configuration is only borrowed: its texts belong to the caller and must live until
  // create_offline_tts has returned. The new engine receives the runtime pointer together with the
  // handle made from it.
  base::Expected<std::unique_ptr<LoadedEngine>> create(TtsModel model, const SherpaTtsConfig& config,
                                                       std::shared_ptr<const KittenFrontend> frontend) {
    auto opened = runtime();
    if (!opened) return base::unexpected(std::move(opened).error());
    const SherpaOnnxOfflineTts* tts = (*opened)->create_offline_tts(config.get());
    if (!tts) return base::unexpected("Failed to create " + std::string(model_name(model)) + " TTS engine");
    return make_sherpa_engine(model, std::move(*opened), tts, std::move(frontend));
  }

  base::Expected<std::unique_ptr<LoadedEngine>> load_kitten(const fs::path& folder) {
    const auto model_file = kitten_model_file(folder);
    // Only the model file is checked here, because its path has to be looked up in the folder; the
    // other paths are formed from fixed names.
    if (!model_file) return base::unexpected(std::string("Missing kitten model file (model.onnx)"));
    SherpaTtsConfig config = sherpa_runtime_config();
    auto& kitten = config.get().model.kitten;
    // The configuration fields are plain C pointers. Without keep they would point into temporary
    // strings that die at the end of the statement.
    kitten.model = config.keep(path_utf8(*model_file));
    kitten.voices = config.keep(path_utf8(folder / "voices.bin"));
    kitten.tokens = config.keep(path_utf8(folder / "tokens.txt"));
    auto frontend =
        shared_for_folder(kitten_frontends_, folder, [&]() -> base::Expected<std::shared_ptr<const KittenFrontend>> {
          auto built = kitten_frontend::build_kitten_frontend(folder);
          if (!built) return base::unexpected(built.error());
          return std::move(*built);
        });
    if (!frontend) return base::unexpected(std::move(frontend).error());
    // The front end is ready before create is called, so a folder with unusable front-end files
    // fails without opening the runtime.
    return create(TtsModel::KittenMiniEnV08, config, std::move(*frontend));
  }

  base::Expected<std::unique_ptr<LoadedEngine>> load_supertonic(const fs::path& folder) {
    SherpaTtsConfig config = sherpa_runtime_config();
    auto& supertonic = config.get().model.supertonic;
    supertonic.duration_predictor = config.keep(path_utf8(folder / "duration_predictor.int8.onnx"));
    supertonic.text_encoder = config.keep(path_utf8(folder / "text_encoder.int8.onnx"));
    supertonic.vector_estimator = config.keep(path_utf8(folder / "vector_estimator.int8.onnx"));
    supertonic.vocoder = config.keep(path_utf8(folder / "vocoder.int8.onnx"));
    supertonic.tts_json = config.keep(path_utf8(folder / "tts.json"));
    supertonic.unicode_indexer = config.keep(path_utf8(folder / "unicode_indexer.bin"));
    supertonic.voice_style = config.keep(path_utf8(folder / "voice.bin"));
    return create(TtsModel::Supertonic3Int8, config, nullptr);
  }

  base::Expected<std::unique_ptr<LoadedEngine>> load_korvex(const fs::path& folder) {
    // Runs without touching runtime(), so this model loads even where the speech library cannot be
    // opened.
    auto engine = shared_for_folder(korvex_engines_, folder, [&] { return backends_.build_korvex(folder); });
    if (!engine) return base::unexpected(std::move(engine).error());
    return std::unique_ptr<LoadedEngine>(std::make_unique<KorvexLoadedEngine>(std::move(*engine)));
  }

  EngineBackends backends_;
  // Guards runtime_ alone. Each cache below has its own lock, so a long Korvex build does not hold
  // up a Kitten load.
  std::mutex runtime_mutex_;
  std::shared_ptr<sherpa::SpeechRuntime> runtime_;
  SharedCache<KorvexVoice> korvex_engines_;
  SharedCache<const KittenFrontend> kitten_frontends_;
};

}  // namespace

std::int32_t runtime_thread_count(const char* value) {
  if (!value) return kDefaultThreads;
  std::string_view text(value);
  if (text.starts_with('+')) text.remove_prefix(1);  // from_chars takes a "-" but no "+"
  // Parsed as 64 bits so that large numbers still parse and are then turned down by the range
  // check; one beyond 64 bits comes back as an error.
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // The whole text must be used up: "6" gives 6, while "6x" and " 6" give the default 4.
  if (error != std::errc() || end != text.data() + text.size()) return kDefaultThreads;
  // A value out of range is not clamped: "8" gives 8, but "9" and "0" both give 4.
  return count >= 1 && count <= kMaxThreads ? static_cast<std::int32_t>(count) : kDefaultThreads;
}

std::string runtime_provider(const char* value) {
  const std::string_view text = value ? value : "";
  // The comparison is exact, so "NNAPI" in capitals selects "cpu".
  return text == "cpu" || text == "xnnpack" || text == "nnapi" ? std::string(text) : std::string("cpu");
}

SherpaTtsConfig::SherpaTtsConfig() = default;

const char* SherpaTtsConfig::keep(std::string text) {
  // A list node never moves, so pointers handed out earlier survive later calls and a move of the
  // configuration. In a vector, growth would move short strings and leave their pointers dangling.
  texts_.push_front(std::move(text));
  return texts_.front().c_str();
}

SherpaTtsConfig sherpa_runtime_config() {
  SherpaTtsConfig config;
  SherpaOnnxOfflineTtsConfig& c = config.get();
  // The scales are set for all families at once; the load functions then add file paths for just
  // the one they want.
  c.model.vits.noise_scale = 0.667f;
  c.model.vits.noise_scale_w = 0.8f;
  c.model.vits.length_scale = 1.0f;
  c.model.matcha.noise_scale = 1.0f;
  c.model.matcha.length_scale = 1.0f;
  c.model.kokoro.length_scale = 1.0f;
  c.model.kitten.length_scale = 1.0f;
  c.model.num_threads = runtime_thread_count(std::getenv("OVREL_TTS_NUM_THREADS"));
  c.model.provider = config.keep(runtime_provider(std::getenv("OVREL_TTS_PROVIDER")));
  c.model.debug = 0;
  c.max_num_sentences = 1;
  c.silence_scale = 0.2f;
  return config;
}

std::shared_ptr<EngineLoader> new_engine_loader(EngineBackends backends) {
  return std::make_shared<VoiceEngineLoader>(std::move(backends));
}

std::shared_ptr<EngineLoader> default_engine_loader() {
  EngineBackends backends;
  // Stored, not run: the library is opened when a Kitten or Supertonic model is first loaded.
  backends.open_runtime = []() -> base::Expected<std::shared_ptr<sherpa::SpeechRuntime>> {
    auto library = sherpa::SherpaLibrary::open(sherpa::default_library_file());
    if (!library) return base::unexpected(std::move(library).error());
    return std::shared_ptr<sherpa::SpeechRuntime>(std::move(*library));
  };
  backends.build_korvex = load_korvex_voice;
  return new_engine_loader(std::move(backends));
}

}  // namespace tts
