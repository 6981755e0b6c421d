#include "kitten_frontend/kitten_frontend.h"
#include "tts_text/speech_text.h"
#include "tts_text/unicode.h"

namespace kitten_frontend {
namespace {

namespace text = tts_text;

constexpr size_t kSegmentTokens = 5;    // a segment closes once it counts this many tokens
constexpr size_t kMaxPieceTokens = 20;  // a piece holds at most this many

bool is_word_char(char32_t c) { return !text::is_sentence_end(c) && !text::is_space_or_clause_punctuation(c); }

// Where the token numbered `ordinal` (from 1) opens, counting from `start`; the
// end of chars when there are fewer tokens. Every sentence end is a token of
// its own; other tokens are runs of word characters.
size_t token_open_position(std::u32string_view chars, size_t start, size_t ordinal) {
  size_t count = 0;
  for (size_t i = start; i < chars.size(); ++i) {
    const bool opens =
        text::is_sentence_end(chars[i]) || (is_word_char(chars[i]) && (i == start || !is_word_char(chars[i - 1])));
    if (opens && ++count == ordinal) return i;
  }
  return chars.size();
}

bool has_at_least_tokens(std::u32string_view chars, size_t count) {
  return token_open_position(chars, 0, count) < chars.size();
}

void push_piece(std::vector<std::string>& pieces, std::u32string_view piece) {
  text::push_text_piece(pieces, text::encode_utf8(piece));
}

// Splits one segment into pieces of at most 20 tokens, cutting at the last
// space or pause mark before the 21st token.
void split_short_pieces(std::string_view segment, std::vector<std::string>& pieces) {
  const std::u32string chars = text::decode_utf8(base::trim_unicode_space(segment));
  size_t start = 0;
  while (start < chars.size()) {
    const size_t e = token_open_position(chars, start, kMaxPieceTokens + 1);
    if (e == chars.size()) {
      push_piece(pieces, std::u32string_view(chars).substr(start));
      return;
    }
    size_t cut = e;
    for (size_t j = e; j-- > start;) {
      if (base::is_unicode_space(chars[j])) {
        if (j > start) cut = j;
        break;
      }
      if (text::is_pause_punctuation(chars[j])) {
        cut = j + 1;
        break;
      }
    }
    push_piece(pieces, std::u32string_view(chars).substr(start, cut - start));
    start = cut;
    while (start < chars.size() && base::is_unicode_space(chars[start])) ++start;
  }
}

bool is_punctuation_only(std::string_view piece) {
  return piece.find_first_not_of(" !,.:;?") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> cut_kitten_pieces(std::string_view normalized) {
  // Clauses end right after each pause mark.
  std::vector<std::string> clauses;
  std::string clause;
  for (char32_t c : text::decode_utf8(normalized)) {
    text::append_utf8(clause, c);
    if (text::is_pause_punctuation(c)) {
      text::push_text_piece(clauses, clause);
      clause.clear();
    }
  }
  text::push_text_piece(clauses, clause);

  // Short clauses are joined (with nothing between them) until a segment holds five tokens.
  std::vector<std::string> segments;
  std::string buffer;
  for (const std::string& next : clauses) {
    buffer += next;
    if (has_at_least_tokens(text::decode_utf8(buffer), kSegmentTokens)) {
      text::push_text_piece(segments, buffer);
      buffer.clear();
    }
  }
  text::push_text_piece(segments, buffer);

  std::vector<std::string> short_pieces;
  for (const std::string& segment : segments) split_short_pieces(segment, short_pieces);

  // A piece of punctuation alone joins the piece before it.
  std::vector<std::string> pieces;
  for (std::string& piece : short_pieces) {
    if (!pieces.empty() && is_punctuation_only(piece)) pieces.back() += piece;
    else pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<std::string> kitten_pieces(std::string_view sentence) {
  return cut_kitten_pieces(text::nfc(text::kitten_speech_text(sentence)));
}

}  // namespace kitten_frontend
