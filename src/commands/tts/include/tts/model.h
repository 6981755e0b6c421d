#pragma once
// The three voice models and how a model id names one.
#include <optional>
#include <string>
#include <string_view>

#include "shell/expected.h"

namespace tts {

enum class TtsModel { KittenMiniEnV08, Supertonic3Int8, KorvexEn35m };

inline constexpr TtsModel kDefaultModel = TtsModel::KorvexEn35m;

std::string_view model_id(TtsModel model);

// No id selects the default model; an id must match one exactly.
shell::Expected<TtsModel> parse_model_id(const std::optional<std::string>& id);

}  // namespace tts
