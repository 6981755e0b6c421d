// Our tokenizer against a real SentencePiece model (unigram, byte
// fallback, identity normaliser) trained with the SentencePiece library:
// the fixture holds the model and the ids the library gave for sample texts.
// When the library is installed the same texts, and more, are also encoded
// by it live.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvex-tts/safetensors.h"
#include "korvex-tts/tokenizer.h"

#if KORVEX_HAVE_SENTENCEPIECE
#include <sentencepiece_processor.h>
#endif

namespace {

std::string fixture(const std::string& name) {
  const char* root = std::getenv("OVREL_FIXTURES");
  return std::string(root ? root : "tests/fixtures") + "/korvex-tts/" + name;
}

// Lines of "ids<TAB>text" with the text's escapes \n, \t and \\ undone.
std::vector<std::pair<std::vector<std::uint32_t>, std::string>> expected_cases() {
  std::ifstream in(fixture("spm_expected.tsv"));
  std::vector<std::pair<std::vector<std::uint32_t>, std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::vector<std::uint32_t> ids;
    std::istringstream ids_text(line.substr(0, tab));
    for (std::uint32_t id; ids_text >> id;) ids.push_back(id);
    std::string text;
    for (std::size_t i = tab + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        text += line[i];
      }
    }
    out.emplace_back(std::move(ids), std::move(text));
  }
  return out;
}

korvex::UnigramTokenizer load() {
  auto bytes = korvex::read_file_bytes(fixture("spm_unigram_bytes.model"));
  EXPECT_TRUE(bytes) << bytes.error().display();
  auto tok = korvex::load_tokenizer(*bytes);
  EXPECT_TRUE(tok) << tok.error().display();
  return *tok;
}

TEST(SentencePiece, RealModelGivesTheLibrarysIds) {
  const auto tok = load();
  EXPECT_TRUE(tok.byte_fallback);
  const auto cases = expected_cases();
  ASSERT_GE(cases.size(), 20u);
  for (const auto& [ids, text] : cases) EXPECT_EQ(korvex::encode(tok, text), ids) << text;
}

#if KORVEX_HAVE_SENTENCEPIECE
TEST(SentencePiece, LiveLibraryAgrees) {
  const auto tok = load();
  sentencepiece::SentencePieceProcessor sp;
  ASSERT_TRUE(sp.Load(fixture("spm_unigram_bytes.model")).ok());
  EXPECT_EQ(static_cast<std::uint64_t>(sp.GetPieceSize()), tok.piece_count);
  std::vector<std::string> texts;
  for (const auto& c : expected_cases()) texts.push_back(c.second);
  // Generated texts: words, digits, punctuation, accents and runs of spaces.
  const char* parts[] = {"the",
                         " ",
                         "  ",
                         "reader",
                         "42",
                         "3.14",
                         ",",
                         "!",
                         "\xC3\xA9t\xC3\xA9",
                         "na\xC3\xAFve",
                         "\xF0\x9F\x98\x80",
                         "\t",
                         "\xE2\x80\x94",
                         "Zo\xC3\xAB",
                         "(ok)",
                         "\xE6\x97\xA5\xE6\x9C\xAC",
                         "\n"};
  std::uint32_t state = 12345;
  for (int t = 0; t < 300; ++t) {
    std::string text;
    const int n = 1 + t % 9;
    for (int i = 0; i < n; ++i) {
      state = state * 1664525u + 1013904223u;
      text += parts[(state >> 16) % (sizeof parts / sizeof parts[0])];
    }
    texts.push_back(text);
  }
  for (const auto& text : texts) {
    std::vector<int> want;
    ASSERT_TRUE(sp.Encode(text, &want).ok());
    const auto got = korvex::encode(tok, text);
    EXPECT_EQ(std::vector<int>(got.begin(), got.end()), want) << text;
  }
}
#endif

}  // namespace
