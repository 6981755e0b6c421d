// Trains the small SentencePiece fixture (unigram, byte fallback, identity
// normaliser) and writes the ids the library gives for the sample texts.
// Run by hand when the fixture must change:
//   build/tests/korvex-tts/korvex_make_spm_fixture tests/fixtures/korvex-tts
#include <sentencepiece_processor.h>
#include <sentencepiece_trainer.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Non-ASCII letters are spelled as UTF-8 bytes. Some literals are split before an "e" because a
// hex escape takes every hex digit that follows, so \xA9e would be read as one escape.
const char* kSentences[] = {
    "The reader opened the book and began to read aloud, sentence by sentence.",
    "She said: \"It was the best of times, it was the worst of times.\"",
    "In 1854, the ship left the harbour with 312 passengers and 40 crew.",
    "Numbers like 3.14, 2,718 and 1/2 appear in many chapters.",
    "Caf\xC3\xA9s in the old town served cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
    "e and na\xC3\xAFve pastries.",
    "Why would anyone leave? Nobody knew; nobody asked.",
    "Chapter twelve: the long road home.",
    "He whispered, 'Wait for me by the river at dawn.'",
    "The train arrives at 10:45 and departs at 11:05 every weekday.",
    "A quiet morning, a cup of tea, and a story waiting to be heard.",
    "Their voices rose and fell like waves on a distant shore.",
    "Reading aloud helps children learn new words and sounds.",
    "The library holds more than 20,000 books in seven languages.",
    "Look at the stars tonight; they are brighter than ever!",
    "She counted: one, two, three, four, five, six, seven.",
    "The old man smiled and said nothing at all.",
    "Every page turned with a soft whisper of paper.",
    "Emails, messages and letters piled up on the desk.",
    "The garden was full of roses, tulips and daffodils.",
    "It rained for three days and three nights without stopping.",
};

// Sample texts for the expected ids: punctuation, digits, accents, emoji,
// white-space runs and characters the vocabulary lacks (byte fallback).
const char* kSamples[] = {
    "Hello, world!",
    "The reader opened the book.",
    "  leading and trailing spaces  ",
    "many     spaces    inside",
    "tabs\tand\nnew lines",
    "Numbers: 0123456789, 3.14159 and 1,000,000.",
    "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
    "e",
    "Z\xC3\xBCrich, S\xC3\xA3o Paulo, \xC3\x85lesund",
    "Emoji: \xF0\x9F\x98\x80\xF0\x9F\x93\x9A!",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
    "Quotes \"double\" and 'single' and \xE2\x80\x9Csmart\xE2\x80\x9D.",
    "em\xE2\x80\x94"
    "dash and en\xE2\x80\x93"
    "dash",
    "a",
    ".",
    "?!?!",
    "x",
    "supercalifragilisticexpialidocious",
    "The train arrives at 10:45.",
    "C++ & Rust <tags> {braces} [brackets] (parens) #hash @at $5 %50 ^_^ ~",
    "\xC2\xA0no-break\xC2\xA0spaces",
    "mixed CASE Words And ALLCAPS",
    "zero\xE2\x80\x8Bwidth",
    "end.",
};

// Keeps each sample on one line of the TSV, where a tab ends the id column and a newline ends the
// record. Backslashes are doubled so that a reader can undo the escaping without mistaking a
// literal \n for a newline.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

}  // namespace

// Returns 2 for wrong usage and 1 when training, loading or encoding fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: korvex_make_spm_fixture OUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  const std::string corpus = dir + "/spm_corpus.txt.tmp";
  {
    // The inner scope closes the stream, which flushes the corpus to disk before the trainer opens
    // it by name.
    std::ofstream out(corpus);
    // Twenty rounds of the twenty sentences give 400 lines: higher counts for the trainer, but no
    // new characters.
    for (int round = 0; round < 20; ++round) {
      for (const char* s : kSentences) out << s << "\n";
    }
  }
  // With hard_vocab_limit off, 600 is a soft target, and the small corpus may end with fewer
  // pieces instead of failing. The identity rule leaves characters as they are, and byte_fallback
  // encodes characters outside the vocabulary as their UTF-8 bytes.
  const auto status = sentencepiece::SentencePieceTrainer::Train(
      "--input=" + corpus + " --model_prefix=" + dir +
      "/spm_unigram_bytes --vocab_size=600 --model_type=unigram --byte_fallback=true"
      " --normalization_rule_name=identity --character_coverage=1.0 --hard_vocab_limit=false"
      " --minloglevel=2");
  // Clean-up comes before the status check, so a failed training run leaves no corpus behind
  // either. Of the trainer's two outputs only the .model file is kept.
  std::remove(corpus.c_str());
  std::remove((dir + "/spm_unigram_bytes.vocab").c_str());
  if (!status.ok()) {
    std::cerr << status.ToString() << "\n";
    return 1;
  }
  // The ids come from the model file just written, read back from disk, so the expected values
  // belong to the fixture itself.
  sentencepiece::SentencePieceProcessor sp;
  if (!sp.Load(dir + "/spm_unigram_bytes.model").ok()) return 1;
  std::ofstream expected(dir + "/spm_expected.tsv");
  for (const char* text : kSamples) {
    std::vector<int> ids;
    if (!sp.Encode(text, &ids).ok()) return 1;
    // Ids are parted by single spaces with none at the end; the tab and the escaped text follow,
    // so ids 5 and 9 for "a" would give "5 9", a tab, then "a".
    for (std::size_t i = 0; i < ids.size(); ++i) expected << (i ? " " : "") << ids[i];
    expected << "\t" << escape(text) << "\n";
  }
  return 0;
}
