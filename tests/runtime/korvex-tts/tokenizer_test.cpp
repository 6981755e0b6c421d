#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "korvex-tts/tokenizer.h"
#include "model_writer.h"

namespace {

namespace w = korvex::writer;
using korvex::UnigramTokenizer;

std::string load_error(const w::Bytes& bytes) {
  auto r = korvex::load_tokenizer(bytes);
  return r ? std::string("ok") : r.error().display();
}

w::Proto piece(std::string_view text, float score, int type) {
  w::Proto p;
  p.bytes(1, text).fixed32(2, std::bit_cast<std::uint32_t>(score)).varint(3, static_cast<std::uint64_t>(type));
  return p;
}

// A minimal valid model body: <unk> and one normal piece.
w::Proto basic() {
  w::Proto m;
  m.message(1, piece("<unk>", 0.0f, 2)).message(1, piece("a", -1.0f, 1));
  return m;
}

TEST(TokenizerModel, WireFormatErrors) {
  const std::string prefix = "format: sentencepiece model: ";
  EXPECT_EQ(load_error({}), prefix + "no pieces");
  EXPECT_EQ(load_error(w::Proto().message(2, w::Proto().varint(3, 1)).data()), prefix + "no pieces");
  EXPECT_EQ(load_error({0x0B}), prefix + "unsupported wire type 3");  // field 1, wire type 3
  EXPECT_EQ(load_error({0x0F}), prefix + "unsupported wire type 7");

  // Ten continuation bytes then a final byte: read, extra bits dropped.
  w::Bytes long_varint{0x50};  // field 10, varint
  for (int i = 0; i < 10; ++i) long_varint.push_back(0xFF);
  long_varint.push_back(0x01);
  EXPECT_EQ(load_error(w::Proto(basic()).raw(long_varint).data()), "ok");
  w::Bytes too_long{0x50};
  for (int i = 0; i < 11; ++i) too_long.push_back(0xFF);
  too_long.push_back(0x01);
  EXPECT_EQ(load_error(too_long), prefix + "varint too long");
  EXPECT_EQ(load_error({0x50, 0x80}), prefix + "truncated varint");
  EXPECT_EQ(load_error({0x0A, 0x05, 'a'}), prefix + "truncated field");
  EXPECT_EQ(load_error({0x0D, 1, 2}), prefix + "truncated field");     // fixed32 cut short
  EXPECT_EQ(load_error({0x09, 1, 2, 3}), prefix + "truncated field");  // fixed64 cut short
  w::Bytes huge_length{0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  EXPECT_EQ(load_error(huge_length), prefix + "length overflow");
  // A nested message is bounded by its own range.
  EXPECT_EQ(
      load_error(
          w::Proto().bytes(1, std::string("\x0A\x09", 2)).raw({'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'}).data()),
      prefix + "truncated field");
  EXPECT_EQ(load_error(w::Proto().message(1, w::Proto().bytes(1, "\xC3\x28")).data()), prefix + "piece is not UTF-8");
  EXPECT_EQ(load_error(w::Proto().message(1, w::Proto().fixed32(2, 0)).data()), prefix + "piece without text");
  // Unknown fields and known fields with other wire types are skipped.
  EXPECT_EQ(load_error(w::Proto(basic()).fixed64(9, 1).varint(1, 5).fixed32(77, 0).data()), "ok");
}

TEST(TokenizerModel, ModelRules) {
  const std::string prefix = "format: sentencepiece model: ";
  EXPECT_EQ(load_error(w::Proto(basic()).message(2, w::Proto().varint(3, 2)).data()),
            prefix + "model_type 2 is not unigram");
  EXPECT_EQ(load_error(w::Proto(basic()).message(2, w::Proto().varint(24, 1)).data()),
            prefix + "treat_whitespace_as_suffix is not supported");
  // Only the last trainer_spec counts.
  EXPECT_EQ(load_error(w::Proto(basic()).message(2, w::Proto().varint(3, 2)).message(2, w::Proto()).data()), "ok");
  EXPECT_EQ(
      load_error(w::Proto(basic()).message(3, w::Proto().bytes(1, "nmt_nfkc").bytes(2, "abc")).data()),
      prefix + "normalizer \"nmt_nfkc\" has a precompiled character map; only the identity normalizer is supported");
  EXPECT_EQ(load_error(w::Proto(basic()).message(3, w::Proto().bytes(2, "abc")).data()),
            prefix + "normalizer \"\" has a precompiled character map; only the identity normalizer is supported");
  EXPECT_EQ(
      load_error(w::Proto(basic()).message(3, w::Proto().bytes(1, "a\xFF").bytes(2, "x")).data()),
      prefix +
          "normalizer \"a\xEF\xBF\xBD\" has a precompiled character map; only the identity normalizer is supported");
  EXPECT_EQ(load_error(w::Proto().message(1, piece("<unk>", 0, 2)).message(1, piece("a", -INFINITY, 1)).data()),
            prefix + "no normal pieces");
  EXPECT_EQ(load_error(w::Proto().message(1, piece("<unk>", 0, 2)).message(1, piece("a", NAN, 1)).data()),
            prefix + "no normal pieces");
  EXPECT_EQ(load_error(w::Proto().message(1, piece("a", -1, 1)).data()), prefix + "no <unk> piece");
  EXPECT_EQ(load_error(w::Proto(basic()).message(1, piece("<0x1G>", 0, 6)).data()), prefix + "byte piece \"<0x1G>\"");
  EXPECT_EQ(load_error(w::Proto(basic()).message(1, piece("<0x1>", 0, 6)).data()), prefix + "byte piece \"<0x1>\"");

  w::TokenizerRecipe recipe{{{"<unk>", 0, 2}, {"a", -1, 1}}, true};
  auto bytes = w::byte_pieces();
  recipe.pieces.insert(recipe.pieces.end(), bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(load_error(w::tokenizer_model(recipe)), prefix + "byte_fallback set but the byte pieces are incomplete");
  recipe.pieces.push_back(bytes.back());
  EXPECT_EQ(load_error(w::tokenizer_model(recipe)), "ok");
}

TEST(TokenizerModel, ScoresIdsAndFlags) {
  w::Proto m;
  m.message(1, piece("<unk>", 0, 2))         // 0
      .message(1, piece("a", -1.0f, 1))      // 1
      .message(1, piece("b", -2.5f, 1))      // 2
      .message(1, piece("c", NAN, 1))        // 3
      .message(1, piece("xyz", 0, 4))        // 4 user-defined
      .message(1, piece("a", -4.0f, 1))      // 5 replaces 1
      .message(1, piece("<0x0a>", 0, 6))     // 6
      .message(1, piece("<0x0A>", 0, 6))     // 7 replaces 6
      .message(1, piece("<s>", 0, 3))        // 8 control
      .message(1, piece("<unk2>", 0, 2))     // 9
      .message(2, w::Proto().varint(40, 1))  // unk_id pointing at a normal piece
      .message(3, w::Proto().varint(3, 0));
  auto tok = korvex::load_tokenizer(m.data());
  ASSERT_TRUE(tok) << tok.error().display();
  EXPECT_EQ(tok->piece_count, 10u);
  EXPECT_EQ(tok->unk_score, -14.0f);  // lowest normal score -4 (the later "a" counts too), minus 10
  EXPECT_EQ(tok->pieces.at("xyz").score, 3.0f * -1.0f - 0.1f);
  EXPECT_EQ(tok->pieces.at("a").id, 5u);
  EXPECT_EQ(tok->pieces.at("a").score, -4.0f);
  EXPECT_EQ(tok->pieces.count("<s>"), 0u);
  EXPECT_EQ(tok->pieces.count("<0x0A>"), 0u);
  EXPECT_EQ(tok->max_piece_chars, 3u);
  EXPECT_EQ(tok->unk_id, 9u);  // falls back to the last unknown piece
  EXPECT_FALSE(tok->add_dummy_prefix);
  EXPECT_TRUE(tok->remove_extra_whitespaces);
  EXPECT_TRUE(tok->escape_whitespaces);

  // The example of the scores: -1.0, -2.5 and NaN give -12.5; three
  // characters of user-defined piece score 3 * -1.0 - 0.1.
  w::Proto m2;
  m2.message(1, piece("<unk>", 0, 2))
      .message(1, piece("a", -1.0f, 1))
      .message(1, piece("b", -2.5f, 1))
      .message(1, piece("c", NAN, 1))
      .message(1, piece("\xC3\xA9\xC3\xA9\xC3\xA9", 0, 4))
      .message(2, w::Proto().varint(40, 0).varint(35, 0));
  auto tok2 = korvex::load_tokenizer(m2.data());
  ASSERT_TRUE(tok2);
  EXPECT_EQ(tok2->unk_score, -12.5f);
  EXPECT_EQ(tok2->pieces.at("\xC3\xA9\xC3\xA9\xC3\xA9").score, -3.1f);
  EXPECT_EQ(tok2->unk_id, 0u);
  EXPECT_EQ(tok2->max_piece_chars, 3u);

  // unk_id beyond the last id falls back to the last unknown piece; an
  // absent normalizer_spec leaves all three flags on; of two byte pieces for
  // the same value (hex digits in either case) the later wins.
  w::TokenizerRecipe recipe{{{"a", -1, 1}, {"<unk>", 0, 2}}, true};
  auto bytes = w::byte_pieces();
  recipe.pieces.insert(recipe.pieces.end(), bytes.begin(), bytes.end());
  recipe.pieces.push_back({"<0x0a>", 0, 6});
  w::Proto m3;
  for (const auto& p : recipe.pieces) m3.message(1, piece(p.text, p.score, p.type));
  m3.message(2, w::Proto().varint(40, 1000).varint(35, 1));
  auto tok3 = korvex::load_tokenizer(m3.data());
  ASSERT_TRUE(tok3) << tok3.error().display();
  EXPECT_EQ(tok3->unk_id, 1u);
  EXPECT_TRUE(tok3->add_dummy_prefix && tok3->remove_extra_whitespaces && tok3->escape_whitespaces);
  EXPECT_EQ(tok3->byte_ids[10], recipe.pieces.size() - 1);
  EXPECT_EQ(tok3->byte_ids[11], 2u + 11u);
}

// A tokenizer from a list of (text, score) normal pieces after <unk> (id 0),
// optionally followed by the 256 byte pieces.
UnigramTokenizer make(std::vector<std::pair<std::string, float>> normal, bool byte_fallback, int add_prefix = -1,
                      int remove_ws = -1, int escape_ws = -1) {
  w::TokenizerRecipe recipe;
  recipe.pieces.push_back({"<unk>", 0, 2});
  for (auto& [text, score] : normal) recipe.pieces.push_back({text, score, 1});
  if (byte_fallback) {
    auto bytes = w::byte_pieces();
    recipe.pieces.insert(recipe.pieces.end(), bytes.begin(), bytes.end());
  }
  recipe.byte_fallback = byte_fallback;
  recipe.add_dummy_prefix = add_prefix;
  recipe.remove_extra_whitespaces = remove_ws;
  recipe.escape_whitespaces = escape_ws;
  auto tok = korvex::load_tokenizer(w::tokenizer_model(recipe));
  EXPECT_TRUE(tok) << tok.error().display();
  return *tok;
}

using Ids = std::vector<std::uint32_t>;

TEST(TokenizerEncode, Normalisation) {
  // Pieces: 1 "▁", 2 "Hello", 3 "world", 4 "▁Hello", 5 "▁world".
  const auto tok =
      make({{"\xE2\x96\x81", -5}, {"Hello", -3}, {"world", -3}, {"\xE2\x96\x81Hello", -1}, {"\xE2\x96\x81world", -1}},
           false);
  EXPECT_EQ(korvex::encode(tok, "  Hello   world  "), (Ids{4, 5}));
  EXPECT_EQ(korvex::encode(tok, "Hello world"), (Ids{4, 5}));
  EXPECT_EQ(korvex::encode(tok, ""), Ids{});
  EXPECT_EQ(korvex::encode(tok, "    "), Ids{});  // no prefix alone
  // Without removal, a run of spaces stays.
  const auto keep = make({{"\xE2\x96\x81", -5}, {"\xE2\x96\x81Hello", -1}}, false, -1, 0);
  EXPECT_EQ(korvex::encode(keep, " Hello"), (Ids{1, 2}));
  // Without a dummy prefix and without escaping.
  const auto plain = make({{" ", -5}, {"Hello", -1}, {" Hello", -0.5f}}, false, 0, -1, 0);
  EXPECT_EQ(korvex::encode(plain, "Hello  Hello"), (Ids{2, 3}));
  // Without escaping but with the prefix, the prefix is a plain space.
  const auto plain_prefix = make({{" Hello", -0.5f}}, false, 1, -1, 0);
  EXPECT_EQ(korvex::encode(plain_prefix, "Hello"), (Ids{1}));
}

TEST(TokenizerEncode, UnknownsAndBytes) {
  // Ids: 0 <unk>, 1 "▁", 2 "a", 3 "b", then 256 byte pieces from id 4.
  const auto with_bytes = make({{"\xE2\x96\x81", -2}, {"a", -1}, {"b", -1}}, true);
  EXPECT_EQ(korvex::encode(with_bytes, "a\tb"), (Ids{1, 2, 4 + 0x09, 3}));  // the tab stays
  EXPECT_EQ(korvex::encode(with_bytes, "\xC3\xA9"), (Ids{1, 4 + 0xC3, 4 + 0xA9}));
  EXPECT_EQ(korvex::encode(with_bytes, "\xF0\x9F\x98\x80"), (Ids{1, 4 + 0xF0, 4 + 0x9F, 4 + 0x98, 4 + 0x80}));
  // An invalid byte is read as U+FFFD, whose bytes are then emitted.
  EXPECT_EQ(korvex::encode(with_bytes, "a\xFF"), (Ids{1, 2, 4 + 0xEF, 4 + 0xBF, 4 + 0xBD}));

  const auto no_bytes = make({{"\xE2\x96\x81", -2}, {"a", -1}}, false);
  EXPECT_EQ(korvex::encode(no_bytes,
                           "\xC3\xA9\xC3\xA9"
                           "a"),
            (Ids{1, 0, 0, 2}));  // one unk per character
  EXPECT_EQ(korvex::encode(no_bytes, "x"), (Ids{1, 0}));
  // A single non-space character always gives at least one id.
  const auto tiny = make({{"q", -1}}, false, 0);
  EXPECT_EQ(korvex::encode(tiny, "z"), (Ids{0}));
}

TEST(TokenizerEncode, ViterbiChoices) {
  // A one-character piece is taken even when its score is below unk_score.
  const auto low = make({{"a", -1}, {"b", -100}}, false, 0);
  EXPECT_EQ(low.unk_score, -110.0f);
  EXPECT_EQ(korvex::encode(low, "b"), (Ids{2}));
  // The best total wins: "ab" (-3) beats "a" + "b" (-1 + -3 = -4).
  const auto best = make({{"a", -1}, {"b", -3}, {"ab", -3}}, false, 0);
  EXPECT_EQ(korvex::encode(best, "ab"), (Ids{3}));
  // Equal totals: "a"+"bc" and "ab"+"c" both -3; at the end position the
  // candidate whose last piece starts earlier ("bc", start 1) wins.
  const auto tie = make({{"a", -1}, {"bc", -2}, {"ab", -2}, {"c", -1}, {"b", -9}}, false, 0);
  EXPECT_EQ(korvex::encode(tie, "abc"), (Ids{1, 2}));
  // Pieces longer than the text are bounded by max_piece_chars.
  const auto longp = make({{"abcdef", -1}, {"a", -1}}, false, 0);
  EXPECT_EQ(korvex::encode(longp, "abc"), (Ids{2, 0, 0}));
}

}  // namespace
