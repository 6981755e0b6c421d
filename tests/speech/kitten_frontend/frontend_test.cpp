#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fst_writer.h"
#include "kitten_frontend/kitten_frontend.h"

namespace {

namespace fs = std::filesystem;
using namespace kitten_frontend;
using Tokens = std::optional<std::vector<std::string>>;

fs::path fixtures() {
  const char* root = std::getenv("OVREL_FIXTURES");
  return fs::path(root ? root : "tests/fixtures") / "kitten_frontend";
}

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::span<const uint8_t> as_bytes(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

std::shared_ptr<const KittenFrontend> fixture_frontend() {
  auto frontend = build_kitten_frontend(fixtures());
  EXPECT_TRUE(frontend) << frontend.error();
  return frontend ? *frontend : nullptr;
}

Tokens tokens(std::vector<std::string> list) { return list; }

// Splits a phoneme string into one token per character.
std::vector<std::string> chars(std::string_view phonemes) {
  std::vector<std::string> out;
  for (size_t i = 0; i < phonemes.size();) {
    size_t length = 1;
    while (i + length < phonemes.size() && (static_cast<uint8_t>(phonemes[i + length]) & 0xC0) == 0x80) ++length;
    out.emplace_back(phonemes.substr(i, length));
    i += length;
  }
  return out;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The fixture folder holds tokens.txt, lexicon.txt and a guesser.fst made by
// OpenFst's fstcompile: a one-state loop from each letter to a phoneme, with
// the cheaper cluster "p|h" for "f".
TEST(KittenFrontend, PiecesBecomeTokens) {
  const auto frontend = fixture_frontend();
  ASSERT_TRUE(frontend);
  struct Case {
    const char* piece;
    Tokens expected;
  };
  const Case cases[] = {
      // The first lexicon line for a key wins.
      {"Hello", chars("h\u0259lo\u028A")},
      {"Hello, world!", join({chars("h\u0259lo\u028A"), {",", " "}, chars("w\u025C\u02D0ld"), {"!"}})},
      // Not in the lexicon as a whole: its parts are, and no space comes between them.
      {"well-known", join({chars("w\u025Bl"), chars("no\u028An")})},
      // Not in the lexicon: the guesser spells the word without its accents.
      {"\u00C5ngstr\u00F6m", chars("\u00E6n\u0261st\u0279\u0251m")},
      {"caf\u00E9", chars("k\u00E6f\u025B")},
      {"\u00C9COLE", chars("ek\u0254l")},
      {"phone", chars("f\u0251n\u025B")},
      // Letters the guesser lacks leave the word unspelled.
      {"Stra\u00DFe", std::nullopt},
      {"+", std::nullopt},
      // The guesser has no digits: letter runs are spelled, digit runs read as numbers.
      {"MP3", join({chars("mp"), chars("\u03B8\u0279i\u02D0")})},
      {"B42", join({chars("b"), chars("f\u0254\u02D0\u0279ti"), chars("tu\u02D0")})},
      // A word that is one digit run was worded before it got here, if at all.
      {"42", std::nullopt},
      // "New York" is a lexicon key with a space, which no scanned word can be.
      {"New York", join({chars("n\u025Bw"), {" "}, chars("j\u0251\u0279k")})},
      // Full-width punctuation and the colon fold to the ASCII marks.
      {"Hello\uFF0Cworld\u3002", join({chars("h\u0259lo\u028A"), {","}, chars("w\u025C\u02D0ld"), {"."}})},
      {"Wait\u2026", join({chars("w\u00E6\u026At"), {".", ".", "."}})},
      // A closing colon is folded to a comma in the walk and appended as itself.
      {"Wait:", join({chars("w\u00E6\u026At"), {",", ":"}})},
      {"  ", tokens({" ", " "})},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kitten_text_to_phonemes(*frontend, c.piece), c.expected) << c.piece;
}

TEST(KittenFrontend, ClosingMarkIsKeptWithoutItsToken) {
  const std::string guesser = read(fixtures() / "guesser.fst");
  auto frontend = make_kitten_frontend("s 1\nt 2\n\u0251 3\np 4\n", "", as_bytes(guesser));
  ASSERT_TRUE(frontend) << frontend.error();
  // No space token and no "!" token in this set; the closing "!" is appended anyway.
  EXPECT_EQ(kitten_text_to_phonemes(**frontend, "Stop stop!"),
            tokens({"s", "t", "\u0251", "p", "s", "t", "\u0251", "p", "!"}));
  EXPECT_EQ(kitten_text_to_phonemes(**frontend, "!"), std::nullopt);
}

TEST(KittenFrontend, UpperCaseGuesserSeesUpperCaseSpellings) {
  fst_test::WrittenFst fst;
  fst_test::WrittenSymbols letters, phonemes;
  std::vector<fst_test::WrittenArc> arcs;
  const std::string upper = "AGMNORST";
  for (size_t i = 0; i < upper.size(); ++i) {
    const auto label = static_cast<int32_t>(3 + i);
    letters.emplace_back(std::string(1, upper[i]), label);
    phonemes.emplace_back(std::string(1, static_cast<char>(upper[i] - 'A' + 'a')), label);
    arcs.push_back({label, label, 1.0f, 0});
  }
  fst.input_symbols = fst_test::with_reserved(letters);
  fst.output_symbols = fst_test::with_reserved(phonemes);
  fst.states = {fst_test::WrittenState{0.0f, arcs}};
  const std::vector<uint8_t> bytes = fst.bytes();
  auto frontend = make_kitten_frontend("a 1\nm 2\nn 3\ng 4\ns 5\nt 6\nr 7\no 8\n", "", bytes);
  ASSERT_TRUE(frontend) << frontend.error();
  EXPECT_EQ(word_to_phonemes(**frontend, "\u00C5ngstr\u00F6m"), "angstrom");
  EXPECT_EQ(word_to_phonemes(**frontend, "angstrom"), "angstrom");
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "kitten-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& contents) const {
    std::ofstream(path_ / name, std::ios::binary) << contents;
  }

 private:
  fs::path path_;
};

TEST(KittenFrontend, BuildFailures) {
  const std::string guesser = read(fixtures() / "guesser.fst");
  fst_test::WrittenFst no_symbols;
  no_symbols.states = {fst_test::WrittenState{0.0f, {}}};
  const std::vector<uint8_t> no_symbols_bytes = no_symbols.bytes();

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
  };
  const Case cases[] = {
      {"empty folder", {}, "Failed to read Kitten tokens: No such file or directory"},
      {"tokens only", {{"tokens.txt", "a 1\n"}}, "Failed to read Kitten lexicon: No such file or directory"},
      {"no guesser",
       {{"tokens.txt", "a 1\n"}, {"lexicon.txt", ""}},
       "Failed to read Kitten guesser: No such file or directory"},
      {"tokens not UTF-8",
       {{"tokens.txt", "\xFF 1\n"}},
       "Failed to read Kitten tokens: stream did not contain valid UTF-8"},
      {"damaged guesser",
       {{"tokens.txt", ""}, {"lexicon.txt", ""}, {"guesser.fst", "FST?"}},
       "Failed to load Kitten guesser: not an `OpenFst` binary file"},
      {"guesser without symbols",
       {{"tokens.txt", ""},
        {"lexicon.txt", ""},
        {"guesser.fst", std::string(no_symbols_bytes.begin(), no_symbols_bytes.end())}},
       "Failed to load Kitten guesser: guesser model is missing its symbol tables"},
      {"complete", {{"tokens.txt", ""}, {"lexicon.txt", ""}, {"guesser.fst", guesser}}, ""},
  };
  for (const Case& c : cases) {
    TemporaryFolder folder;
    for (const auto& [name, contents] : c.files) folder.write(name, contents);
    const auto frontend = build_kitten_frontend(folder.path());
    EXPECT_EQ(frontend ? "" : frontend.error(), c.message) << c.name;
  }
  TemporaryFolder folder;
  fs::create_directory(folder.path() / "tokens.txt");
  const auto frontend = build_kitten_frontend(folder.path());
  ASSERT_FALSE(frontend);
  EXPECT_EQ(frontend.error(), "Failed to read Kitten tokens: Is a directory");
}

// Two synthesizing threads share one front end; out-of-lexicon words make both
// read and write the memo. Run under ThreadSanitizer to check the locking.
TEST(KittenFrontend, TwoThreadsShareOneFrontEnd) {
  const auto frontend = fixture_frontend();
  ASSERT_TRUE(frontend);
  const std::vector<std::string> pieces = {"Hello, world!", "The quick brown fox jumps.", "MP3 players, 42 of them.",
                                           "\u00C5ngstr\u00F6m measured the phone.", "A well-known zebra, vexed."};
  std::vector<Tokens> expected;
  for (const auto& piece : pieces) expected.push_back(kitten_text_to_phonemes(*frontend, piece));

  auto speak = [&](size_t offset, int& mismatches) {
    for (int round = 0; round < 200; ++round) {
      for (size_t i = 0; i < pieces.size(); ++i) {
        const size_t k = (i + offset) % pieces.size();
        // Fresh words each round reach the guesser and the memo in both threads.
        const std::string fresh = "zq" + std::string(1, static_cast<char>('a' + round % 26)) +
                                  std::string(1, static_cast<char>('a' + round / 26));
        if (kitten_text_to_phonemes(*frontend, pieces[k]) != expected[k]) ++mismatches;
        if (word_to_phonemes(*frontend, fresh).empty()) ++mismatches;
      }
    }
  };
  int first = 0, second = 0;
  std::thread a(speak, 0, std::ref(first));
  std::thread b(speak, 2, std::ref(second));
  a.join();
  b.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

}  // namespace
