// Reader for OpenFst binary transducers: vector FSTs with standard arcs
// (tropical semiring, 32-bit float weights), file version 2, not aligned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace phonetisaurus {

struct Symbol {
  std::string text;
  int64_t key = 0;
};

struct SymbolTable {
  std::vector<Symbol> symbols;  // in file order
};

struct FstState {
  bool is_final = false;  // the final weight is finite
  float final_weight = 0;
};

struct FstArc {
  int32_t ilabel = 0;
  int32_t olabel = 0;
  float weight = 0;
  uint32_t next_state = 0;
};

struct VectorFst {
  std::vector<FstState> states;
  std::vector<FstArc> arcs;           // all arcs, state by state, in file order
  std::vector<uint32_t> arc_offsets;  // arcs of state s: [arc_offsets[s], arc_offsets[s + 1])
  uint32_t start = 0;
  bool has_start = false;
  std::optional<SymbolTable> input_symbols;
  std::optional<SymbolTable> output_symbols;
};

// Reads a whole transducer file. Failures carry the reader's message, such as
// "truncated FST file" or "not an `OpenFst` binary file".
base::Expected<VectorFst> read_vector_fst(std::span<const uint8_t> bytes);

}  // namespace phonetisaurus
