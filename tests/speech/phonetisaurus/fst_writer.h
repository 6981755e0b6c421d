// Writes transducer files in the OpenFst binary layout for tests, including
// damaged ones: every header field can be set to any value.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fst_test {

// A file under the test fixtures folder, whole (empty when missing).
inline std::vector<uint8_t> fixture_bytes(const std::string& name) {
  const char* root = std::getenv("OVREL_FIXTURES");
  std::ifstream file(std::string(root ? root : "tests/fixtures") + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct WrittenArc {
  int32_t ilabel = 0;
  int32_t olabel = 0;
  float weight = 0;
  int64_t next_state = 0;
};

struct WrittenState {
  WrittenState(float final_weight = 0, std::vector<WrittenArc> arcs = {})
      : final_weight(final_weight), arcs(std::move(arcs)) {}

  float final_weight;
  std::vector<WrittenArc> arcs;
  std::optional<int64_t> arc_count;  // written in place of arcs.size() when set
};

using WrittenSymbols = std::vector<std::pair<std::string, int64_t>>;

struct WrittenFst {
  int32_t magic = 0x7EB2FDD6;
  std::string fst_type = "vector";
  std::string arc_type = "standard";
  int32_t version = 2;
  std::optional<int32_t> flags;  // derived from the symbol tables when unset
  int64_t start = 0;
  std::optional<int64_t> state_count;  // states.size() when unset
  std::optional<WrittenSymbols> input_symbols;
  std::optional<WrittenSymbols> output_symbols;
  std::optional<int64_t> symbol_count;  // written in place of each table's size when set
  std::vector<WrittenState> states;
  int next_state_width = 4;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    auto put = [&out](const auto& value) {
      const auto* raw = reinterpret_cast<const uint8_t*>(&value);
      out.insert(out.end(), raw, raw + sizeof value);
    };
    auto put_string = [&](const std::string& text) {
      put(static_cast<int32_t>(text.size()));
      out.insert(out.end(), text.begin(), text.end());
    };
    auto put_symbols = [&](const WrittenSymbols& symbols) {
      put(int32_t{2125311349});
      put_string("symbols");
      put(static_cast<int64_t>(symbols.size()));
      put(symbol_count.value_or(static_cast<int64_t>(symbols.size())));
      for (const auto& [text, key] : symbols) {
        put_string(text);
        put(key);
      }
    };

    put(magic);
    put_string(fst_type);
    put_string(arc_type);
    put(version);
    put(flags.value_or((input_symbols ? 1 : 0) | (output_symbols ? 2 : 0)));
    put(uint64_t{0});
    put(start);
    put(state_count.value_or(static_cast<int64_t>(states.size())));
    int64_t arcs = 0;
    for (const auto& state : states) arcs += static_cast<int64_t>(state.arcs.size());
    put(arcs);
    if (input_symbols) put_symbols(*input_symbols);
    if (output_symbols) put_symbols(*output_symbols);
    for (const auto& state : states) {
      put(state.final_weight);
      put(state.arc_count.value_or(static_cast<int64_t>(state.arcs.size())));
      for (const auto& arc : state.arcs) {
        put(arc.ilabel);
        put(arc.olabel);
        put(arc.weight);
        if (next_state_width == 4) put(static_cast<int32_t>(arc.next_state));
        else put(arc.next_state);
      }
    }
    return out;
  }
};

// The reserved labels every guesser's symbol tables start with.
inline WrittenSymbols with_reserved(WrittenSymbols symbols) {
  WrittenSymbols out{{"<eps>", 0}, {"<s>", 1}, {"</s>", 2}};
  out.insert(out.end(), symbols.begin(), symbols.end());
  return out;
}

}  // namespace fst_test
