#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "fst_writer.h"
#include "phonetisaurus/g2p.h"

namespace {

using namespace phonetisaurus;
using fst_test::with_reserved;
using fst_test::WrittenFst;
using fst_test::WrittenState;
using Phonemes = std::optional<std::vector<std::string>>;

constexpr float kNotFinal = std::numeric_limits<float>::infinity();

G2pModel build(const WrittenFst& written) {
  auto fst = read_vector_fst(written.bytes());
  EXPECT_TRUE(fst) << fst.error();
  auto model = build_g2p_model(std::move(*fst));
  EXPECT_TRUE(model) << model.error();
  return std::move(*model);
}

Phonemes decode(const G2pModel& model, std::vector<std::string> candidates) {
  return g2p_decode_word(model, candidates);
}

Phonemes phonemes(std::vector<std::string> list) { return list; }

// One looping state that reads p, h, o and the cluster "p|h"; input symbols
// 3.. and output symbols 3.. as given.
WrittenFst letter_loop(std::vector<fst_test::WrittenArc> arcs) {
  WrittenFst fst;
  fst.input_symbols = with_reserved({{"p", 3}, {"h", 4}, {"o", 5}, {"p|h", 6}, {"t", 7}});
  fst.output_symbols = with_reserved({{"p", 3}, {"h", 4}, {"\u0252", 5}, {"f", 6}, {"_", 7}, {"t|s", 8}});
  fst.states = {WrittenState{0.0f, std::move(arcs)}};
  return fst;
}

TEST(G2p, CheapestPathChoosesBetweenLettersAndClusters) {
  // p:p + h:h costs 2; the cluster p|h:f costs 1.5 in one model and 2.5 in the other.
  for (float cluster_cost : {1.5f, 2.5f}) {
    const G2pModel model = build(
        letter_loop({{3, 3, 1.0f, 0}, {4, 4, 1.0f, 0}, {5, 5, 0.5f, 0}, {6, 6, cluster_cost, 0}, {7, 8, 0.1f, 0}}));
    EXPECT_EQ(model.max_grapheme_chars, 2u);
    EXPECT_FALSE(model.upper_only);
    const Phonemes expected = cluster_cost < 2 ? phonemes({"f", "\u0252"}) : phonemes({"p", "h", "\u0252"});
    EXPECT_EQ(decode(model, {"pho"}), expected);
    EXPECT_EQ(decode(model, {"pot"}), phonemes({"p", "\u0252", "t", "s"}));  // "t|s" gives two phonemes
  }
}

TEST(G2p, SilentOutputsAndUnknownLabelsAddNothing) {
  // "_", an unknown label (99) and reserved labels produce no phoneme.
  const G2pModel model = build(letter_loop({{3, 7, 1.0f, 0}, {4, 99, 1.0f, 0}, {5, 2, 1.0f, 0}, {7, 5, 1.0f, 0}}));
  EXPECT_EQ(decode(model, {"phot"}), phonemes({"\u0252"}));
  EXPECT_EQ(decode(model, {"ph"}), phonemes({}));
}

TEST(G2p, CandidatesAreTriedInOrder) {
  const G2pModel model = build(letter_loop({{3, 3, 1.0f, 0}, {5, 5, 1.0f, 0}}));
  EXPECT_EQ(decode(model, {"\u00DF", "pop"}), phonemes({"p", "\u0252", "p"}));  // ß is no letter here
  EXPECT_EQ(decode(model, {"\u00DF", "PO"}), std::nullopt);
  EXPECT_EQ(decode(model, {"", "pop"}), phonemes({}));  // an empty spelling ends the search at once
}

TEST(G2p, EqualTotalsKeepTheFirstFinalPopped) {
  // Two one-letter paths of equal cost end in the final states 1 and 2; the
  // entry of state 1 has the smaller key, is popped first and wins, whatever
  // the order of the arcs.
  WrittenFst fst = letter_loop({});
  fst.states = {WrittenState{kNotFinal, {{3, 5, 1.0f, 2}, {3, 3, 1.0f, 1}}}, WrittenState{0.0f, {}},
                WrittenState{0.0f, {}}};
  EXPECT_EQ(decode(build(fst), {"p"}), phonemes({"p"}));
  std::swap(fst.states[0].arcs[0], fst.states[0].arcs[1]);
  EXPECT_EQ(decode(build(fst), {"p"}), phonemes({"p"}));
}

TEST(G2p, NoStartStateGivesNoResult) {
  WrittenFst fst = letter_loop({{3, 3, 1.0f, 0}});
  fst.start = -1;
  EXPECT_EQ(decode(build(fst), {"p"}), std::nullopt);
}

// A chain of epsilon arcs ending in one "p" arc to the final state: the
// search reaches the final state of a 65,536-state chain and gives up on a
// 65,537-state one, when the expansion budget is spent.
TEST(G2p, ExpansionBudgetBoundsTheSearch) {
  for (int64_t states : {65'536, 65'537}) {
    WrittenFst fst = letter_loop({});
    fst.states.assign(static_cast<size_t>(states), WrittenState{kNotFinal, {}});
    for (int64_t s = 0; s + 2 < states; ++s) fst.states[static_cast<size_t>(s)].arcs = {{0, 0, 0.0f, s + 1}};
    fst.states[static_cast<size_t>(states - 2)].arcs = {{3, 3, 0.0f, states - 1}};
    fst.states.back().final_weight = 0.0f;
    const Phonemes result = decode(build(fst), {"p"});
    if (states == 65'536) {
      EXPECT_EQ(result, phonemes({"p"}));
    } else {
      EXPECT_EQ(result, std::nullopt);
    }
  }
}

TEST(G2p, ModelNeedsSymbolTablesAndLetters) {
  WrittenFst fst = letter_loop({});
  fst.output_symbols.reset();
  auto missing = build_g2p_model(std::move(*read_vector_fst(fst.bytes())));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "guesser model is missing its symbol tables");

  fst = letter_loop({});
  fst.input_symbols = with_reserved({{"|", 3}, {"x", 2}, {"y", 4294967295}});
  auto empty = build_g2p_model(std::move(*read_vector_fst(fst.bytes())));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "empty grapheme table");
}

TEST(G2p, GraphemeTableShape) {
  WrittenFst fst = letter_loop({{3, 9999, 1.0f, 0}});
  fst.input_symbols = with_reserved({{"A", 3}, {"B|\u00C5", 4}, {"A", 5}});
  // A huge output label is looked up, never used to size a table.
  fst.output_symbols = with_reserved({{"x", 2'147'483'647}, {"e", 9999}});
  const G2pModel model = build(fst);
  EXPECT_TRUE(model.upper_only);
  EXPECT_EQ(model.max_grapheme_chars, 2u);
  EXPECT_EQ(model.grapheme_labels.at("A"), 5);  // a later symbol with the same cluster wins
  EXPECT_EQ(model.grapheme_labels.at("B\u00C5"), 4);
  EXPECT_EQ(model.output_symbols.at(2'147'483'647), "x");
}

// guesser.fst was made by OpenFst's fstcompile (see make-guesser.sh beside it).
TEST(G2p, DecodesWithATransducerMadeByOpenFst) {
  auto fst = read_vector_fst(fst_test::fixture_bytes("phonetisaurus/guesser.fst"));
  ASSERT_TRUE(fst) << fst.error();
  auto model = build_g2p_model(std::move(*fst));
  ASSERT_TRUE(model) << model.error();
  // "phox" needs the cluster "p|h", then an epsilon back-off arc before "x".
  EXPECT_EQ(decode(*model, {"phox"}), phonemes({"f", "o\u028A", "k", "s"}));
  EXPECT_EQ(decode(*model, {"phone"}), phonemes({"f", "o\u028A", "n"}));
  EXPECT_EQ(decode(*model, {"hop"}), phonemes({"h", "o\u028A", "p"}));
  EXPECT_EQ(decode(*model, {"PHOX", "phox"}), phonemes({"f", "o\u028A", "k", "s"}));
  EXPECT_EQ(decode(*model, {"q"}), std::nullopt);
}

}  // namespace
