// Grapheme-to-phoneme decoding with a joint-sequence transducer: the cheapest
// path that reads every letter of a word gives its phonemes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "phonetisaurus/fst.h"

namespace phonetisaurus {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Immutable once built; any number of threads may decode with it at once.
struct G2pModel {
  VectorFst fst;
  // Letter cluster ("ph" from the input symbol "p|h") to its input label.
  std::unordered_map<std::string, int32_t, StringHash, std::equal_to<>> grapheme_labels;
  size_t max_grapheme_chars = 1;
  // Output label to its symbol ("k|s" stands for the phonemes "k" and "s").
  std::unordered_map<int32_t, std::string> output_symbols;
  // The clusters hold ASCII upper-case letters and no lower-case ones.
  bool upper_only = false;
};

// Fails with "guesser model is missing its symbol tables" or "empty grapheme table".
base::Expected<G2pModel> build_g2p_model(VectorFst fst);

// Tries the spellings in order and answers the phonemes of the first one that
// reads to a final state; an empty spelling answers an empty list at once.
std::optional<std::vector<std::string>> g2p_decode_word(const G2pModel& model,
                                                        const std::vector<std::string>& candidates);

}  // namespace phonetisaurus
