/*
 * Loads a SentencePiece unigram model from its serialized bytes and splits text into token ids
 * with it. load_tokenizer walks the message with WireReader, collects pieces and settings, refuses
 * what encode does not support, and builds the lookup table of pieces and scores. encode then
 * normalizes the spaces and finds the segmentation with the highest total score by dynamic
 * programming. The scores prepared while loading, the unknown score above all, decide how that
 * search behaves.
 */
#include "korvex-tts/tokenizer.h"

#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "text.h"

namespace korvex {
namespace {

constexpr char32_t kSpaceMark = 0x2581;  // the visible space of SentencePiece

// --- Protocol Buffers wire format ------------------------------------------

enum class WireType : std::uint8_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

// The type tells which value counts: the others may still hold data from an earlier field, because
// callers reuse one object. The bytes are a view into the input, not a copy.
struct WireField {
  std::uint64_t number = 0;
  WireType type = WireType::Varint;
  std::uint64_t varint = 0;
  std::uint32_t fixed32 = 0;
  std::span<const std::uint8_t> bytes;
};

// Walks one message over its own byte range; never reads outside it.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool at_end() const { return pos_ >= data_.size(); }

  // Reads the next field; on failure error() names the problem.
  bool next(WireField& field) {
    std::uint64_t key;
    if (!varint(key)) return false;
    // The low three bits are the wire type and the rest is the field number: key 0x0A means field
    // 1 of type Bytes.
    field.number = key >> 3;
    const std::uint64_t type = key & 7;
    switch (type) {
      case 0: field.type = WireType::Varint; return varint(field.varint);
      // The eight bytes are stepped over and not stored, as no reader here uses such a field.
      case 1: {
        field.type = WireType::Fixed64;
        std::span<const std::uint8_t> body;
        return take(8, body);
      }
      case 2: {
        field.type = WireType::Bytes;
        std::uint64_t length;
        if (!varint(length)) return false;
        return take(length, field.bytes);
      }
      case 5: {
        field.type = WireType::Fixed32;
        std::span<const std::uint8_t> body;
        if (!take(4, body)) return false;
        field.fixed32 = std::uint32_t(body[0]) | std::uint32_t(body[1]) << 8 | std::uint32_t(body[2]) << 16 |
                        std::uint32_t(body[3]) << 24;
        return true;
      }
      // The length of an unknown type cannot be told, so reading cannot go on past it.
      default: error_ = "unsupported wire type " + std::to_string(type); return false;
    }
  }

  const std::string& error() const { return error_; }

 private:
  // Seven bits per byte, lowest group first: AC 02 gives 44 + 2 * 128 = 300.
  bool varint(std::uint64_t& out) {
    out = 0;
    for (unsigned i = 0;; ++i) {
      if (pos_ >= data_.size()) {
        error_ = "truncated varint";
        return false;
      }
      const std::uint8_t b = data_[pos_++];
      if (i < 10) {
        const unsigned shift = 7 * i;
        if (shift < 64) out |= std::uint64_t(b & 0x7F) << shift;  // bits past the 64th drop
      }
      if (!(b & 0x80)) return true;
      // Bounds the loop on input in which the continuation bit stays set.
      if (i == 10) {
        error_ = "varint too long";
        return false;
      }
    }
  }

  bool take(std::uint64_t length, std::span<const std::uint8_t>& out) {
    std::uint64_t end;
    // A huge length could wrap the sum round to a small end and slip through the range check
    // below.
    if (__builtin_add_overflow(static_cast<std::uint64_t>(pos_), length, &end)) {
      error_ = "length overflow";
      return false;
    }
    if (end > data_.size()) {
      error_ = "truncated field";
      return false;
    }
    out = data_.subspan(pos_, static_cast<std::size_t>(length));
    pos_ = static_cast<std::size_t>(end);
    return true;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::string error_;
};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

enum PieceType : std::uint64_t { kNormal = 1, kUnknown = 2, kControl = 3, kUserDefined = 4, kUnused = 5, kByte = 6 };

// The defaults hold for fields a piece leaves out: such a piece is normal and has score 0.
struct RawPiece {
  std::string text;
  float score = 0.0f;
  std::uint64_t type = kNormal;
};

// The optional members tell an absent field from a stored 0, which matters for unk_id because 0 is
// a possible id.
struct TrainerSpec {
  std::optional<std::uint64_t> model_type;
  bool treat_whitespace_as_suffix = false;
  bool byte_fallback = false;
  std::optional<std::uint64_t> unk_id;
};

// The three switches are on unless the model turns them off. Of the character map just the length
// is kept, as its presence alone decides.
struct NormalizerSpec {
  std::string name;
  bool has_name = false;
  std::size_t charsmap_length = 0;
  bool add_dummy_prefix = true;
  bool remove_extra_whitespaces = true;
  bool escape_whitespaces = true;
};

EngineError spm_error(const std::string& message) { return EngineError::format("sentencepiece model: " + message); }

// Returns the error text, so an empty optional means success; the two readers below do the same.
// Fields with an unexpected wire type are passed over.
std::optional<std::string> read_piece(std::span<const std::uint8_t> body, RawPiece& piece) {
  WireReader reader(body);
  bool has_text = false;
  WireField f;
  while (!reader.at_end()) {
    if (!reader.next(f)) return reader.error();
    if (f.number == 1 && f.type == WireType::Bytes) {
      piece.text.assign(as_text(f.bytes));
      has_text = true;
    } else if (f.number == 2 && f.type == WireType::Fixed32) {
      piece.score = std::bit_cast<float>(f.fixed32);
    } else if (f.number == 3 && f.type == WireType::Varint) {
      piece.type = f.varint;
    }
  }
  if (!has_text) return std::string("piece without text");
  if (!text::is_valid_utf8(piece.text)) return std::string("piece is not UTF-8");
  return std::nullopt;
}

std::optional<std::string> read_trainer(std::span<const std::uint8_t> body, TrainerSpec& fields) {
  // Starting from defaults means that a repeated message replaces the earlier one and is not
  // merged with it.
  fields = TrainerSpec{};
  WireReader reader(body);
  WireField f;
  while (!reader.at_end()) {
    if (!reader.next(f)) return reader.error();
    if (f.type != WireType::Varint) continue;
    switch (f.number) {
      case 3: fields.model_type = f.varint; break;
      case 24: fields.treat_whitespace_as_suffix = f.varint != 0; break;
      case 35: fields.byte_fallback = f.varint != 0; break;
      case 40: fields.unk_id = f.varint; break;
      default: break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_normalizer(std::span<const std::uint8_t> body, NormalizerSpec& fields) {
  fields = NormalizerSpec{};
  WireReader reader(body);
  WireField f;
  while (!reader.at_end()) {
    if (!reader.next(f)) return reader.error();
    if (f.type == WireType::Bytes) {
      if (f.number == 1) {
        // The name is used for an error message, so broken bytes are replaced and do not fail the
        // load.
        fields.name = text::to_valid_utf8(as_text(f.bytes));
        fields.has_name = true;
      } else if (f.number == 2) {
        fields.charsmap_length = f.bytes.size();
      }
    } else if (f.type == WireType::Varint) {
      if (f.number == 3) fields.add_dummy_prefix = f.varint != 0;
      if (f.number == 4) fields.remove_extra_whitespaces = f.varint != 0;
      if (f.number == 5) fields.escape_whitespaces = f.varint != 0;
    }
  }
  return std::nullopt;
}

std::uint64_t char_count(std::string_view s) {
  std::uint64_t n = 0;
  // Counts the bytes that are not continuation bytes, which equals the characters because
  // read_piece has checked the UTF-8.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Result<UnigramTokenizer> load_tokenizer(std::span<const std::uint8_t> bytes) {
  std::vector<RawPiece> pieces;
  TrainerSpec trainer;
  NormalizerSpec normalizer;
  WireReader reader(bytes);
  WireField f;
  while (!reader.at_end()) {
    if (!reader.next(f)) return spm_error(reader.error());
    if (f.type != WireType::Bytes) continue;
    std::optional<std::string> error;
    if (f.number == 1) {
      // Pieces are stored in file order whatever their type, since the position in this list is
      // the token id.
      pieces.emplace_back();
      error = read_piece(f.bytes, pieces.back());
    } else if (f.number == 2) {
      error = read_trainer(f.bytes, trainer);
    } else if (f.number == 3) {
      error = read_normalizer(f.bytes, normalizer);
    }
    if (error) return spm_error(*error);
  }
  if (pieces.empty()) return spm_error("no pieces");
  // A model without the field is accepted as unigram.
  if (trainer.model_type && *trainer.model_type != 1) {
    return spm_error("model_type " + std::to_string(*trainer.model_type) + " is not unigram");
  }
  if (trainer.treat_whitespace_as_suffix) return spm_error("treat_whitespace_as_suffix is not supported");
  // encode applies no character map, so a model that relies on one would get other tokens than it
  // was trained with.
  if (normalizer.charsmap_length != 0) {
    return spm_error("normalizer " + text::quote_literal(normalizer.name) +
                " has a precompiled character map; only the identity normalizer is supported");
  }
  if (pieces.size() > std::numeric_limits<std::uint32_t>::max()) return spm_error("too many pieces");

  UnigramTokenizer tok;
  tok.piece_count = pieces.size();
  float lowest = std::numeric_limits<float>::infinity();
  float highest = -std::numeric_limits<float>::infinity();
  std::optional<std::uint32_t> last_unknown;
  std::array<bool, 256> covered{};
  std::size_t covered_count = 0;
  for (std::uint32_t id = 0; id < pieces.size(); ++id) {
    const RawPiece& p = pieces[id];
    if (p.type == kNormal) {
      if (std::isnan(p.score)) continue;
      if (p.score < lowest) lowest = p.score;
      if (p.score > highest) highest = p.score;
    } else if (p.type == kUnknown) {
      last_unknown = id;
    } else if (p.type == kByte) {
      const std::string& t = p.text;
      // Byte pieces are spelled like <0x41>, which gives 4 * 16 + 1 = 65. Testing the size first
      // keeps the indexing inside the string.
      const int hi = t.size() == 6 ? hex_digit(t[3]) : -1;
      const int lo = t.size() == 6 ? hex_digit(t[4]) : -1;
      if (t.size() != 6 || !t.starts_with("<0x") || t[5] != '>' || hi < 0 || lo < 0) {
        return spm_error("byte piece " + text::quote_literal(t));
      }
      const int value = hi * 16 + lo;
      tok.byte_ids[value] = id;
      // Distinct values are counted, so a duplicate byte piece cannot hide a missing one.
      if (!covered[value]) {
        covered[value] = true;
        ++covered_count;
      }
    }
  }
  // Without a normal piece lowest is still infinite, and the scores derived from lowest and
  // highest below would be meaningless.
  if (!std::isfinite(lowest)) return spm_error("no normal pieces");

  tok.pieces.reserve(pieces.size());
  // A second pass is needed because the score of a user-defined piece depends on the highest
  // normal score, known after the first.
  for (std::uint32_t id = 0; id < pieces.size(); ++id) {
    const RawPiece& p = pieces[id];
    float score;
    if (p.type == kNormal) {
      score = p.score;
    } else if (p.type == kUserDefined) {
      // The score grows with the length in characters: three characters with a highest score of -2
      // give -6.1.
      score = static_cast<float>(char_count(p.text)) * highest - 0.1f;
    } else {
      // Unknown, control, unused and byte pieces stay out of the table, so text that happens to
      // spell one of them is not turned into its id.
      continue;
    }
    // When two pieces share the same text, the later id wins.
    tok.pieces.insert_or_assign(p.text, PieceInfo{id, score});
    tok.max_piece_chars = std::max(tok.max_piece_chars, char_count(p.text));
  }

  // The trainer's id counts if it is in range and really names an unknown piece; otherwise the
  // last unknown piece is taken.
  if (trainer.unk_id && *trainer.unk_id < pieces.size() && pieces[*trainer.unk_id].type == kUnknown) {
    tok.unk_id = static_cast<std::uint32_t>(*trainer.unk_id);
  } else if (last_unknown) {
    tok.unk_id = *last_unknown;
  } else {
    return spm_error("no <unk> piece");
  }
  // encode looks up the id of any byte without a check, so all 256 values must have one.
  if (trainer.byte_fallback && covered_count < 256) {
    return spm_error("byte_fallback set but the byte pieces are incomplete");
  }
  tok.byte_fallback = trainer.byte_fallback;
  if (!tok.byte_fallback) tok.byte_ids.fill(0);
  // Ten below the worst normal piece, so an unknown character costs more than any single normal
  // piece: a lowest score of -14 gives -24.
  tok.unk_score = lowest - 10.0f;
  tok.add_dummy_prefix = normalizer.add_dummy_prefix;
  tok.remove_extra_whitespaces = normalizer.remove_extra_whitespaces;
  tok.escape_whitespaces = normalizer.escape_whitespaces;
  return tok;
}

// Finds the best segmentation from left to right and then follows the back pointers. The result is
// empty when no characters are left after the spaces are cleaned up, which session_start reports
// as an error.
std::vector<std::uint32_t> encode(const UnigramTokenizer& tok, std::string_view input) {
  // Characters of the input, with invalid UTF-8 read as U+FFFD.
  std::vector<char32_t> chars;
  chars.reserve(input.size());
  for (std::size_t pos = 0; pos < input.size();) {
    const text::Decoded d = text::decode_utf8(input, pos);
    chars.push_back(d.code_point);
    pos += d.length;
  }
  if (tok.remove_extra_whitespaces) {
    std::vector<char32_t> kept;
    kept.reserve(chars.size());
    for (char32_t c : chars) {
      // Drops leading spaces and shortens runs to one, so "  a  b" becomes "a b". Only U+0020 is
      // treated this way; tabs and other white space stay.
      if (c == U' ' && (kept.empty() || kept.back() == U' ')) continue;
      kept.push_back(c);
    }
    while (!kept.empty() && kept.back() == U' ') kept.pop_back();
    chars.swap(kept);
  }
  if (chars.empty()) return {};

  const char32_t space = tok.escape_whitespaces ? kSpaceMark : U' ';
  std::string normalized;
  std::vector<std::size_t> offset;
  normalized.reserve(input.size() + 3);
  offset.reserve(chars.size() + 2);
  // offset[i] is the byte where character i begins, and the last entry is the end. For "hi" with a
  // marked prefix it is 0, 3, 4, 5, so n is 3.
  offset.push_back(0);
  if (tok.add_dummy_prefix) {
    text::append_utf8(normalized, space);
    offset.push_back(normalized.size());
  }
  for (char32_t c : chars) {
    text::append_utf8(normalized, c == U' ' ? space : c);
    offset.push_back(normalized.size());
  }
  const std::size_t n = offset.size() - 1;

  constexpr float kNone = -std::numeric_limits<float>::infinity();
  struct Back {
    std::size_t start = 0;
    std::int64_t id = -1;
  };
  // best[k] is the highest score of a segmentation of the first k characters, and back[k] the last
  // step of it. An id of -1 marks an unknown character.
  std::vector<float> best(n + 1, kNone);
  std::vector<Back> back(n + 1);
  best[0] = 0.0f;
  const std::string_view view(normalized);
  for (std::size_t start = 0; start < n; ++start) {
    if (best[start] == kNone) continue;
    bool single_found = false;
    // No piece is longer than max_piece_chars, so longer candidates need no lookup.
    const std::size_t last = std::min<std::uint64_t>(n, start + tok.max_piece_chars);
    for (std::size_t end = start + 1; end <= last; ++end) {
      const auto it = tok.pieces.find(view.substr(offset[start], offset[end] - offset[start]));
      if (it == tok.pieces.end()) continue;
      if (end == start + 1) single_found = true;
      const float score = best[start] + it->second.score;
      // The strict comparison keeps the first candidate on a tie. Starts run upwards, so that is
      // the longer of two pieces ending at the same place.
      if (score > best[end]) {
        best[end] = score;
        back[end] = {start, it->second.id};
      }
    }
    // Lets the search pass a character that has no piece of its own, which would otherwise cut off
    // the rest of the text.
    if (!single_found) {
      const float score = best[start] + tok.unk_score;
      if (score > best[start + 1]) {
        best[start + 1] = score;
        back[start + 1] = {start, -1};
      }
    }
  }

  std::vector<Back> path;
  // Runs from the end to the start, so the steps come out reversed and are read backwards below.
  for (std::size_t k = n; k > 0; k = back[k].start) path.push_back(back[k]);
  std::vector<std::uint32_t> ids;
  ids.reserve(path.size());
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (it->id >= 0) {
      ids.push_back(static_cast<std::uint32_t>(it->id));
    } else if (tok.byte_fallback) {
      // An unknown step covers one character and gives one id per UTF-8 byte: é, encoded as C3 A9,
      // gives two.
      for (std::size_t b = offset[it->start]; b < offset[it->start + 1]; ++b) {
        ids.push_back(tok.byte_ids[static_cast<unsigned char>(normalized[b])]);
      }
    } else {
      // Neighbouring unknown characters are not merged; each gives its own unk_id.
      ids.push_back(tok.unk_id);
    }
  }
  return ids;
}

}  // namespace korvex
