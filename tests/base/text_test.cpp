// The helpers for outside text: one table per helper, each case with its
// exact answer. To add a case, add a row.
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string_view bytes, text;
  };
  // A hex escape takes every hex digit after it, so "\xFF" and "b" are separate literals; joined,
  // the b would become part of the escape. The case with a NUL gives its length, since a view made
  // from a plain literal would end at the NUL.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // a truncated sequence is one subpart
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::lossy_utf8(c.bytes), c.text) << testing::PrintToString(std::string(c.bytes));
    // Text is valid exactly when the lossy conversion leaves it unchanged, so the same table
    // serves both helpers.
    EXPECT_EQ(base::is_valid_utf8(c.bytes), c.bytes == c.text);
  }
}

TEST(DecodeUtf8, ReadsIllFormedBytesAsReplacementAndAppendsBack) {
  EXPECT_EQ(base::decode_utf8("a\xC3\xA9\xFF"), (std::u32string{U'a', U'\u00E9', U'\uFFFD'}));
  std::string out;
  // A surrogate and a value above 0x10FFFF are not characters, so each is appended as the
  // replacement character, EF BF BD. They are written as numbers because a character literal
  // cannot hold them.
  for (char32_t c : {U'a', U'\u00E9', char32_t{0xD800}, char32_t{0x110000}}) base::append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TrimUnicodeSpace, TrimsWhiteSpaceOfAnyScript) {
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {"  a b \t\n", "a b"},
      {"\xE3\x80\x80"
       "book\xC2\xA0",
       "book"},                   // ideographic space, no-break space
      {"\xC2\xA0\xFF ", "\xFF"},  // ill-formed bytes stop the trimming
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::trim_unicode_space(c.text), c.trimmed) << c.text;
}

TEST(PercentDecode, DecodesEscapesAndKeepsOrRefusesBadOnes) {
  struct Case {
    std::string_view text;
    std::string lenient;
    std::optional<std::string> strict;
  };
  // The lenient form leaves a bad escape as it stands, while the strict one refuses the whole text
  // with nullopt. "%00" is a good escape: it gives one NUL byte, not an empty string.
  const Case cases[] = {
      {"a%20b", "a b", "a b"},        {"%e2%82%AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"100%", "100%", std::nullopt}, {"%2", "%2", std::nullopt},
      {"%zz", "%zz", std::nullopt},   {"%00", std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::percent_decode(c.text), c.lenient) << c.text;
    EXPECT_EQ(base::percent_decode_strict(c.text), c.strict) << c.text;
  }
}

TEST(HexDigit, ValuesOfBothCases) {
  EXPECT_EQ(base::hex_digit('0'), 0);
  EXPECT_EQ(base::hex_digit('a'), 10);
  EXPECT_EQ(base::hex_digit('F'), 15);
  // -1 marks a character that is no hex digit, since 0 is the value of '0'.
  EXPECT_EQ(base::hex_digit('g'), -1);
}

}  // namespace
