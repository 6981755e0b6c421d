/*
 * Builds the Kitten front end from its three inputs and turns pieces of text into phoneme tokens.
 * A piece is cut at white space and punctuation, and each word is looked up in the lexicon, then
 * in the memo, and then given to the guesser. A word the guesser cannot spell is split into letter
 * and digit runs, which go through the same lookup again. The lexicon, token set and guesser model
 * are filled before the object is shared as const; after that only the memo changes, under its
 * mutex.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "kitten_frontend/kitten_frontend.h"
#include "phonetisaurus/fst.h"
#include "phonetisaurus/g2p.h"
#include "tts_text/number_words.h"
#include "tts_text/unicode.h"

namespace kitten_frontend {

using phonetisaurus::StringHash;
namespace text = tts_text;

struct KittenFrontend {
  // Only tokens of a single code point are kept here; the space has its own flag because splitting
  // a line at white space loses it.
  std::unordered_set<char32_t> token_chars;
  bool has_space_token = false;
  // Keys come from lexicon_key, and values are the phonemes joined without separators.
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> lexicon;
  phonetisaurus::G2pModel g2p;

  // Words already spelled by the guesser; cleared as a whole when it is full.
  mutable std::mutex memo_mutex;
  // Uses the lexicon's keys. Empty results are stored too, so a word without a pronunciation is
  // not searched for again while its entry lasts.
  mutable std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> memo;
};

namespace {

constexpr size_t kMemoLimit = 50'000;
constexpr std::string_view kPunctuationTokens = "!,.:;?";

// The range check has to come before the cast: U+012C cut to one byte is 0x2C, a comma.
bool is_punctuation_token(char32_t c) {
  return c < 0x80 && kPunctuationTokens.find(static_cast<char>(c)) != std::string_view::npos;
}

// Lines end with "\n" or "\r\n".
template <class Visit>
void for_each_line(std::string_view contents, Visit visit) {
  while (!contents.empty()) {
    const size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    // A last line without a newline is still visited, while a closing newline adds no empty line:
    // "a\r\nb" and "a\nb\n" both give "a" and "b".
    if (end == std::string_view::npos) break;
    contents.remove_prefix(end + 1);
  }
}

void parse_tokens(std::string_view contents, KittenFrontend& frontend) {
  for_each_line(contents, [&](std::string_view line) {
    const auto fields = text::split_white_space(line);
    if (fields.empty()) return;
    if (fields.size() == 1) {
      frontend.has_space_token = true;  // the token itself was white space
      return;
    }
    // Further fields are ignored: "a 12" adds "a", and "ab 3" adds nothing.
    const std::u32string token = text::decode_utf8(fields[0]);
    if (token.size() == 1) frontend.token_chars.insert(token[0]);
  });
}

// Storing and looking up must both go through this function. An "E" followed by a combining acute
// and a ready-made "é" get the same key; the second composition covers lower-casing that leaves a
// decomposed sequence.
std::string lexicon_key(std::string_view word) { return text::nfc(text::to_lower(text::nfc(word))); }

void parse_lexicon(std::string_view contents, KittenFrontend& frontend) {
  for_each_line(contents, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    std::string_view word, pronunciation;
    // The form with bars allows spaces inside the word, as in "new york||n u"; the other form ends
    // the word at the first white space.
    if (const size_t bars = line.find("||"); bars != std::string_view::npos) {
      word = base::trim_unicode_space(line.substr(0, bars));
      pronunciation = line.substr(bars + 2);
    } else {
      const auto fields = text::split_white_space(line);
      // The word is what comes before the first white space character.
      if (fields.empty() || fields[0].data() != line.data() || fields[0].size() == line.size()) return;
      word = fields[0];
      pronunciation = line.substr(word.size());
    }
    std::string phonemes;
    for (std::string_view field : text::split_white_space(pronunciation)) phonemes += field;
    if (word.empty() || phonemes.empty()) return;
    // The first entry for a key wins; later lines for the same word, in whatever case, are
    // ignored.
    frontend.lexicon.try_emplace(lexicon_key(word), std::move(phonemes));
  });
}

// Expects decomposed text: "e" plus a combining acute becomes "e", but a precomposed "é" would
// keep its accent.
std::string without_marks(std::string_view decomposed) {
  std::u32string chars = text::decode_utf8(decomposed);
  std::erase_if(chars, text::is_combining_mark);
  return text::encode_utf8(chars);
}

// Offers the guesser up to three spellings without repeats. For "cat" an upper_only model gets
// "CAT" and "cat", any other "cat" and "CAT". An empty result tells word_to_phonemes to try the
// runs instead.
std::string guess_phonemes(const KittenFrontend& frontend, const std::string& spelling) {
  std::vector<std::string> candidates{frontend.g2p.upper_only ? text::to_upper(spelling) : spelling};
  if (std::string lower = text::to_lower(spelling); lower != candidates.front()) candidates.push_back(std::move(lower));
  if (std::string upper = text::to_upper(spelling);
      std::find(candidates.begin(), candidates.end(), upper) == candidates.end())
    candidates.push_back(std::move(upper));
  std::string phonemes;
  if (const auto guessed = phonetisaurus::g2p_decode_word(frontend.g2p, candidates))
    for (const std::string& phoneme : *guessed) phonemes += phoneme;
  return phonemes;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Alphanumeric runs of one kind (ASCII digits or not); other characters are
// skipped without ending a run, so "ab.cd" is one run and "mp3" two.
std::vector<std::string> alphanumeric_runs(std::string_view spelling) {
  std::vector<std::u32string> runs;
  for (char32_t c : text::decode_utf8(spelling)) {
    if (!text::is_alphanumeric(c)) continue;
    if (!runs.empty() && !runs.back().empty() && is_ascii_digit(runs.back().back()) == is_ascii_digit(c))
      runs.back().push_back(c);
    else runs.push_back(std::u32string(1, c));
  }
  std::vector<std::string> out;
  for (const auto& run : runs) out.push_back(text::encode_utf8(run));
  return out;
}

std::optional<uint64_t> parse_unsigned(std::string_view run) {
  if (run.starts_with('+')) run.remove_prefix(1);
  if (run.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : run) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value cannot wrap. After 1844674407370955161 a digit 5 still
    // fits, giving the largest 64-bit value, and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A digit run is read as its cardinal ("42" as "forty" then "two"); any other run is spelled.
std::string number_to_phonemes(const KittenFrontend& frontend, std::string_view run) {
  const auto value = parse_unsigned(run);
  // Letter runs end up here, and so do digit runs too long for 64 bits.
  if (!value) return word_to_phonemes(frontend, run);
  const std::string words = text::cardinal_words(*value);
  std::string phonemes;
  for (std::string_view word : text::split_white_space(words)) phonemes += word_to_phonemes(frontend, word);
  return phonemes;
}

void word_to_tokens(const KittenFrontend& frontend, std::string_view word, std::vector<std::string>& tokens) {
  if (word.empty()) return;
  std::string phonemes;
  // The whole word is tried before it is cut at hyphens, so a lexicon entry for a hyphenated word
  // beats its parts.
  if (const auto entry = frontend.lexicon.find(lexicon_key(word)); entry != frontend.lexicon.end()) {
    phonemes = entry->second;
  } else if (word.find('-') == std::string_view::npos) {
    phonemes = word_to_phonemes(frontend, word);
  } else {
    // A missing dash counts as one at the end of the word. For "a-b" begin goes 0, 2, 4 and the
    // loop stops after "b"; empty parts from leading or doubled dashes are skipped.
    for (size_t begin = 0; begin <= word.size();) {
      const size_t dash = std::min(word.find('-', begin), word.size());
      const std::string_view part = base::trim_unicode_space(word.substr(begin, dash - begin));
      if (!part.empty()) phonemes += word_to_phonemes(frontend, part);
      begin = dash + 1;
    }
  }
  for (char32_t c : text::decode_utf8(phonemes)) {
    // Phonemes the model has no token for are dropped without notice.
    if (!frontend.token_chars.contains(c)) continue;
    std::string token;
    text::append_utf8(token, c);
    tokens.push_back(std::move(token));
  }
}

// Full-width and other pause marks become the ASCII marks the token set knows;
// a colon becomes a comma.
std::u32string fold_punctuation(std::string_view piece) {
  std::u32string out;
  for (char32_t c : text::decode_utf8(piece)) {
    switch (c) {
      case U'\uFF0C':
      case U'\u3001':
      case U'\uFF1A':
      case U':': out += U','; break;
      case U'\uFF1B': out += U';'; break;
      case U'\u3002': out += U'.'; break;
      case U'\uFF1F': out += U'?'; break;
      case U'\uFF01': out += U'!'; break;
      // One ellipsis turns into three full stops, which later count as three separate marks.
      case U'\u2026': out += U"..."; break;
      default: out += c;
    }
  }
  return out;
}

base::Expected<std::string> read_file(const std::filesystem::path& path, bool as_text) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  // errno is read at once, before another library call can change it.
  if (!file) return base::unexpected(std::error_code(errno, std::generic_category()).message());
  std::string contents;
  char buffer[65536];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) contents.append(buffer, n);
  // fread returns 0 at the end of the file and on an error alike; only this check tells them
  // apart.
  if (std::ferror(file.get())) return base::unexpected(std::error_code(errno, std::generic_category()).message());
  // The text files are decoded as UTF-8 later on, so bad bytes are refused here. The guesser is
  // binary and skips the test.
  if (as_text && !text::is_valid_utf8(contents)) return base::unexpected("stream did not contain valid UTF-8");
  return contents;
}

}  // namespace

base::Expected<std::shared_ptr<const KittenFrontend>> make_kitten_frontend(std::string_view tokens_text,
                                                                           std::string_view lexicon_text,
                                                                           std::span<const uint8_t> guesser_bytes) {
  // The guesser comes first because only it can fail, so no text is parsed for a front end that
  // cannot be built.
  auto fst = phonetisaurus::read_vector_fst(guesser_bytes);
  if (!fst) return base::unexpected("Failed to load Kitten guesser: " + fst.error());
  auto g2p = phonetisaurus::build_g2p_model(std::move(*fst));
  if (!g2p) return base::unexpected("Failed to load Kitten guesser: " + g2p.error());

  auto frontend = std::make_shared<KittenFrontend>();
  frontend->g2p = std::move(*g2p);
  parse_tokens(tokens_text, *frontend);
  parse_lexicon(lexicon_text, *frontend);
  return std::shared_ptr<const KittenFrontend>(std::move(frontend));
}

base::Expected<std::shared_ptr<const KittenFrontend>> build_kitten_frontend(const std::filesystem::path& folder) {
  auto tokens = read_file(folder / "tokens.txt", true);
  if (!tokens) return base::unexpected("Failed to read Kitten tokens: " + tokens.error());
  auto lexicon = read_file(folder / "lexicon.txt", true);
  if (!lexicon) return base::unexpected("Failed to read Kitten lexicon: " + lexicon.error());
  auto guesser = read_file(folder / "guesser.fst", false);
  if (!guesser) return base::unexpected("Failed to read Kitten guesser: " + guesser.error());
  const auto* bytes = reinterpret_cast<const uint8_t*>(guesser->data());
  // The views and the span borrow from the strings above, which live until this call has returned.
  return make_kitten_frontend(*tokens, *lexicon, std::span(bytes, guesser->size()));
}

std::string word_to_phonemes(const KittenFrontend& frontend, std::string_view word) {
  const std::string key = lexicon_key(word);
  if (const auto entry = frontend.lexicon.find(key); entry != frontend.lexicon.end()) return entry->second;
  {
    // Held for the lookup only. The fallback below can call this function again, and the mutex is
    // not recursive, so keeping it would deadlock.
    std::lock_guard lock(frontend.memo_mutex);
    if (const auto known = frontend.memo.find(key); known != frontend.memo.end()) return known->second;
  }

  // The guesser's search runs outside the lock: two threads may spell the same
  // new word at once and store the same result.
  const std::string spelling = without_marks(text::nfd(key));
  std::string phonemes = guess_phonemes(frontend, spelling);
  if (phonemes.empty()) {
    const std::vector<std::string> runs = alphanumeric_runs(spelling);
    // A spelling that is already a single run is left alone, as a letter run would come back here
    // unchanged without end. "mp3" is read as "mp" and then "three", and "ab.cd" is tried again as
    // "abcd".
    if (!(runs.empty() || (runs.size() == 1 && runs.front() == spelling)))
      for (const std::string& run : runs) phonemes += number_to_phonemes(frontend, run);
  }

  std::lock_guard lock(frontend.memo_mutex);
  // Clearing before the insert keeps the memo at 50,000 entries or fewer.
  if (frontend.memo.size() >= kMemoLimit) frontend.memo.clear();
  frontend.memo.insert_or_assign(key, phonemes);
  // Returned by value, since another thread may clear the memo at any time.
  return phonemes;
}

std::optional<std::vector<std::string>> kitten_text_to_phonemes(const KittenFrontend& frontend,
                                                                std::string_view piece) {
  std::vector<std::string> tokens;
  std::string word;
  // Every separator first flushes the word collected so far, so tokens keep the reading order:
  // "Hi, Bob" gives the phonemes of "Hi", a comma, a space and the phonemes of "Bob", as far as
  // the token set has them. An empty word adds nothing, so separators may follow each other.
  for (char32_t c : fold_punctuation(piece)) {
    if (base::is_unicode_space(c)) {
      word_to_tokens(frontend, word, tokens);
      word.clear();
      if (frontend.has_space_token) tokens.emplace_back(" ");
    } else if (is_punctuation_token(c)) {
      word_to_tokens(frontend, word, tokens);
      word.clear();
      if (frontend.token_chars.contains(c)) tokens.emplace_back(1, static_cast<char>(c));
    } else {
      text::append_utf8(word, c);
    }
  }
  // The last word has no separator behind it to flush it.
  word_to_tokens(frontend, word, tokens);

  // The piece's closing mark is kept even when the token set lacks it.
  const std::string_view trimmed = base::trim_unicode_space(piece);
  // Looks at the last byte of the unfolded piece. A full-width mark ends in a byte of 0x80 or
  // above and does not match. A piece without any token stays empty, so a lone mark that the token
  // set lacks gives nothing.
  if (!trimmed.empty() && is_punctuation_token(static_cast<unsigned char>(trimmed.back())) && !tokens.empty() &&
      tokens.back() != trimmed.substr(trimmed.size() - 1))
    tokens.emplace_back(trimmed.substr(trimmed.size() - 1));

  if (tokens.empty()) return std::nullopt;
  return tokens;
}

}  // namespace kitten_frontend
