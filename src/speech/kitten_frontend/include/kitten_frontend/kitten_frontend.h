// The Kitten model's text front end: cuts a sentence into pieces and turns
// each piece into the phoneme tokens that the speech runtime is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace kitten_frontend {

// Pronunciations from the model's lexicon, the guesser for other words, and
// the model's token set. Read-only once built, apart from an internal memo of
// guessed words behind its own lock: any number of threads may use one.
struct KittenFrontend;

// Reads tokens.txt, lexicon.txt and guesser.fst of a model folder. Fails with
// "Failed to read Kitten tokens: ", "Failed to read Kitten lexicon: ",
// "Failed to read Kitten guesser: " (each with the I/O error) or
// "Failed to load Kitten guesser: " with the transducer's message.
base::Expected<std::shared_ptr<const KittenFrontend>> build_kitten_frontend(const std::filesystem::path& folder);

// The same from the three files' contents; only "Failed to load Kitten guesser: " can happen.
base::Expected<std::shared_ptr<const KittenFrontend>> make_kitten_frontend(std::string_view tokens_text,
                                                                           std::string_view lexicon_text,
                                                                           std::span<const uint8_t> guesser_bytes);

// The pieces of a sentence, in reading order: normalised for Kitten, cut after
// pause punctuation, short clauses joined to at least five words, long ones
// split to at most twenty.
std::vector<std::string> kitten_pieces(std::string_view sentence);

// The cutting step of kitten_pieces, for text that is already normalised.
std::vector<std::string> cut_kitten_pieces(std::string_view text);

// The tokens of one piece (each one character: a phoneme, a punctuation mark
// or " "), or nothing when the piece gives no token.
std::optional<std::vector<std::string>> kitten_text_to_phonemes(const KittenFrontend& frontend, std::string_view piece);

// The phonemes of one word (possibly empty): lexicon, memo, guesser, then
// digits read as numbers and letter runs spelled apart.
std::string word_to_phonemes(const KittenFrontend& frontend, std::string_view word);

}  // namespace kitten_frontend
