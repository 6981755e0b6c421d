/*
 * Checks how a sentence is cut into pieces for speech, through kitten_pieces with normalising
 * included and through cut_kitten_pieces on text taken as it stands. Marks stay at the end of
 * their words, and the space after a mark is dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kitten_frontend/kitten_frontend.h"

namespace {

using kitten_frontend::cut_kitten_pieces;
using kitten_frontend::kitten_pieces;
using Pieces = std::vector<std::string>;

// Words cycle through the alphabet: 1 gives "wb", 25 "wz", 26 "wa". An expected piece can thus be
// written as a range of the input's numbers, with `end` attached to the last word.
std::string numbered_words(int first, int last, const std::string& end = "") {
  std::string out;
  for (int i = first; i <= last; ++i) out += (out.empty() ? "" : " ") + std::string("w") + char('a' + i % 26);
  return out + end;
}

TEST(KittenPieces, WorkedExamples) {
  const std::string thirty = numbered_words(1, 30);
  // Thirty words without a mark are cut after the twentieth, but here the cut comes one word
  // earlier, so that the full stop keeps its word "wu".
  const std::string twenty = numbered_words(1, 20, ".");
  struct Case {
    std::string sentence;
    Pieces expected;
  };
  const Case cases[] = {
      {"Yes. No. Maybe so, I think.", {"Yes.No.Maybe so,", "I think."}},
      {thirty, {numbered_words(1, 20), numbered_words(21, 30)}},
      {twenty, {numbered_words(1, 19), numbered_words(20, 20, ".")}},
      {numbered_words(1, 19) + " Wait !", {numbered_words(1, 19) + " Wait!"}},
      {"!", {"!"}},
      {"", {}},
      {"(*) \u201C\u201D", {}},
      {"Hello, world.", {"Hello,world."}},
      {"It costs $5, e-mail me.", {"It costs five dollars,e mail me."}},
      // Full-width marks inside a word turn into spaces when the sentence is
      // normalised for Kitten, so they cut nothing here.
      {"One two three four five\uFF0Csix seven\u3002Eight", {"One two three four five six seven Eight"}},
      // Decomposed accents are composed.
      {"Cafe\u0301 au lait", {"Caf\u00E9 au lait"}},
  };
  for (const Case& c : cases) EXPECT_EQ(kitten_pieces(c.sentence), c.expected) << c.sentence;
}

TEST(KittenPieces, FullWidthMarksCutLikeAsciiOnes) {
  EXPECT_EQ(cut_kitten_pieces("One two three four five\uFF0Csix seven eight nine ten\u3002Eleven"),
            (Pieces{"One two three four five\uFF0C", "six seven eight nine ten\u3002", "Eleven"}));
  // Three words and three marks end the first piece at the semicolon, while "d" and its colon are
  // too short to end one and run on.
  EXPECT_EQ(cut_kitten_pieces("a\uFF01 b\uFF1F c\uFF1B d\uFF1A e f g"),
            (Pieces{"a\uFF01b\uFF1Fc\uFF1B", "d\uFF1Ae f g"}));
}

}  // namespace
