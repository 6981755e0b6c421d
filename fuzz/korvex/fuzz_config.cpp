/*
 * Gives the same text to four configuration parsers, lays whatever each accepts over one
 * ModelConfig and validates the mix, so parsed values also meet the initial values of parts that
 * failed to parse.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvex-tts/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvex::ModelConfig config;
  if (auto lm = korvex::parse_lm_config(text)) config.lm = *lm;
  if (auto dec = korvex::parse_decoder_config(text)) config.decoder = *dec;
  if (auto rate = korvex::parse_sample_rate(text)) config.sample_rate = *rate;
  if (auto delay = korvex::parse_output_delay(text)) config.output_delay = *delay;
  (void)korvex::validate_config(config);
  return 0;
}
