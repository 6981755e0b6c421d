// Text front-end costs per sentence: normalisation, segmentation and phoneme
// tokens (lexicon and memo hits, and fresh words that reach the guesser).
#include <benchmark/benchmark.h>

#include <string>

#include "kitten_frontend/kitten_frontend.h"
#include "tts_text/speech_text.h"

namespace {

const std::string kSentence =
    "\u201CChapter XII,\u201D said Mr. Holmes \u2014 it was 1895, and the 3rd of May \u2014 "
    "\u201Cbegins with $3.50 and 50% of a well-known story, doesn't it?\u201D";

std::shared_ptr<const kitten_frontend::KittenFrontend> frontend() {
  static const auto built = kitten_frontend::build_kitten_frontend(OVREL_KITTEN_FIXTURES);
  return built ? *built : nullptr;
}

void BM_KorvexSpeechText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tts_text::korvex_speech_text(kSentence));
}
BENCHMARK(BM_KorvexSpeechText);

void BM_KittenPieces(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kitten_frontend::kitten_pieces(kSentence));
}
BENCHMARK(BM_KittenPieces);

// Every word after the first sentence is a lexicon or memo hit.
void BM_KittenTokensRemembered(benchmark::State& state) {
  const auto fe = frontend();
  if (!fe) return state.SkipWithError("fixture front end missing");
  const auto pieces = kitten_frontend::kitten_pieces(kSentence);
  for (auto _ : state)
    for (const auto& piece : pieces) benchmark::DoNotOptimize(kitten_frontend::kitten_text_to_phonemes(*fe, piece));
}
BENCHMARK(BM_KittenTokensRemembered);

// A word never seen before: the guesser's search, per 12-letter word.
void BM_KittenGuessFreshWord(benchmark::State& state) {
  const auto fe = frontend();
  if (!fe) return state.SkipWithError("fixture front end missing");
  uint64_t n = 0;
  for (auto _ : state) {
    std::string word = "qwertyuiop";
    for (uint64_t v = n++; word.size() < 12 || v; v /= 26) word += static_cast<char>('a' + v % 26);
    benchmark::DoNotOptimize(kitten_frontend::word_to_phonemes(*fe, word));
  }
}
BENCHMARK(BM_KittenGuessFreshWord);

}  // namespace

BENCHMARK_MAIN();
