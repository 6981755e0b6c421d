#pragma once
// The speech-runtime engine of the Kitten and Supertonic models.
#include <memory>

#include "kitten_frontend/kitten_frontend.h"
#include "sherpa/runtime.h"
#include "tts/engine.h"

namespace tts {

// Takes ownership of `tts` (destroyed with the engine through `runtime`).
// With a front end the engine hands the runtime Kitten phoneme tokens,
// without one the sentence text.
std::unique_ptr<LoadedEngine> make_sherpa_engine(TtsModel model, std::shared_ptr<sherpa::SpeechRuntime> runtime,
                                                 const SherpaOnnxOfflineTts* tts,
                                                 std::shared_ptr<const kitten_frontend::KittenFrontend> frontend);

}  // namespace tts
