// The SentencePiece unigram tokenizer: our own reader of tokenizer.model
// (the few Protocol Buffers fields the engine needs) and the encoder.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korvex-tts/errors.h"

namespace korvex {

struct PieceInfo {
  std::uint32_t id = 0;
  float score = 0.0f;
};

struct UnigramTokenizer {
  // Normal and user-defined pieces by text.
  std::unordered_map<std::string, PieceInfo, StringHash, std::equal_to<>> pieces;
  std::uint64_t max_piece_chars = 1;
  std::uint64_t piece_count = 0;  // pieces of every type in the file
  bool byte_fallback = false;
  std::array<std::uint32_t, 256> byte_ids{};
  std::uint32_t unk_id = 0;
  float unk_score = 0.0f;
  bool add_dummy_prefix = true;
  bool remove_extra_whitespaces = true;
  bool escape_whitespaces = true;
};

// Reads a whole tokenizer.model. Errors are Format "sentencepiece model: ...".
Result<UnigramTokenizer> load_tokenizer(std::span<const std::uint8_t> bytes);

// Token ids of text (possibly none). Bytes that are not UTF-8 are read as
// U+FFFD, one per invalid sequence.
std::vector<std::uint32_t> encode(const UnigramTokenizer& tokenizer, std::string_view text);

}  // namespace korvex
