/*
 * One table serves both directions between models and ids, so a new model needs its row here and a
 * larger array size.
 */
#include "tts/model.h"

#include <array>
#include <utility>

namespace tts {
namespace {

constexpr std::array<std::pair<TtsModel, std::string_view>, 3> kModelIds{{
    {TtsModel::KittenMiniEnV08, "kitten_mini_en_v0_8"},
    {TtsModel::Supertonic3Int8, "supertonic_3_int8"},
    {TtsModel::KorvexEn35m, "korvex_en_35m"},
}};

}  // namespace

std::string_view model_id(TtsModel model) {
  for (const auto& [known, id] : kModelIds) {
    if (known == model) return id;
  }
  // Reached only by a value without a row in the table; the empty view marks it.
  return {};
}

shell::Expected<TtsModel> parse_model_id(const std::optional<std::string>& id) {
  if (!id) return kDefaultModel;
  for (const auto& [model, known] : kModelIds) {
    if (*id == known) return model;
  }
  return shell::unexpected("Unknown TTS model id: " + *id);
}

}  // namespace tts
