/*
 * Feeds transducer files held in memory to read_vector_fst and compares either the error text or
 * the resulting states, arcs and symbols. Most inputs start as a small WrittenFst that is altered
 * before it is turned into bytes, or whose bytes are altered afterwards; one comes from a fixture
 * on disk. The global allocation functions are replaced for the whole program, feeding one shared
 * counter of the largest request. A test that reads that counter has to reset it just before the
 * call it measures.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>

#include "fst_writer.h"
#include "phonetisaurus/fst.h"

// Records the largest single allocation, so that a test can show what a
// damaged file makes the reader reserve. The replacements pair malloc with
// free; GCC cannot see that once they are inlined into callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Allocations can come from any thread and even before main, so this is an atomic with a constant
// initial value.
std::atomic<size_t> largest_allocation{0};
}

void* operator new(size_t size) {
  size_t seen = largest_allocation.load(std::memory_order_relaxed);
  // A failed exchange reloads seen with the current maximum, so the loop ends once this size is
  // stored or another thread has recorded one at least as large.
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  // malloc(0) may return null, but operator new must return a usable pointer, so a request for
  // nothing asks for one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

using namespace phonetisaurus;
using fst_test::WrittenFst;
using fst_test::WrittenState;

// Success gives "<read>", which matches no expected message, so a damaged file that is accepted
// fails the comparison.
std::string read_error(const std::vector<uint8_t>& bytes) {
  auto fst = read_vector_fst(bytes);
  return fst ? "<read>" : fst.error();
}

// The base machine has no symbol tables and one arc from state 0 to state 1, and takes 106 bytes.
// Tests change one thing in it to reach a particular check.
WrittenFst two_states() {
  WrittenFst fst;
  fst.states = {WrittenState{1.0f, {{3, 4, 0.5f, 1}}}, WrittenState{0.0f, {}}};
  return fst;
}

template <class Change>
std::vector<uint8_t> written(Change change) {
  // The change is applied before serialising, so counts and flags that it leaves unset still
  // follow the changed contents.
  WrittenFst fst = two_states();
  change(fst);
  return fst.bytes();
}

TEST(FstReader, EveryMessage) {
  // Without arcs the file reads the same at either next-state width, so the 12 added bytes are
  // simply left over.
  WrittenFst arcless;
  arcless.states = {WrittenState{0.0f, {}}};
  std::vector<uint8_t> trailing = arcless.bytes();
  trailing.insert(trailing.end(), 12, 0);
  std::vector<uint8_t> missing_state = two_states().bytes();
  // 12 bytes are exactly the record of the last state, a 4-byte final weight and an 8-byte arc
  // count, while the header still promises two states.
  missing_state.resize(missing_state.size() - 12);
  std::vector<uint8_t> long_string = written([](WrittenFst&) {});
  // Bytes 4 to 7 hold the length of the type string after the 4-byte magic. Setting the top one
  // turns 6 into 0x7F000006 in little-endian order.
  long_string[7] = 0x7F;  // the type string claims more bytes than the file holds

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const Case cases[] = {
      {"three bytes", {0xD6, 0xFD, 0xB2}, "truncated FST file"},
      {"empty", {}, "truncated FST file"},
      {"other magic", written([](WrittenFst& f) { f.magic = 0x12345678; }), "not an `OpenFst` binary file"},
      {"long string", long_string, "truncated FST file"},
      {"bad UTF-8", written([](WrittenFst& f) { f.fst_type = "vec\xFF"; }), "non-UTF-8 string in FST"},
      {"const FST", written([](WrittenFst& f) { f.fst_type = "const"; }), "only 'vector' FST types are supported"},
      {"log arcs", written([](WrittenFst& f) { f.arc_type = "log"; }),
       "only 'standard' arcs (f32 weights) are supported"},
      {"version 1", written([](WrittenFst& f) { f.version = 1; }), "only `OpenFst` file version 2 is supported"},
      {"aligned", written([](WrittenFst& f) { f.flags = 4; }), "unsupported header flags 0x4"},
      {"negative flags", written([](WrittenFst& f) { f.flags = -1; }), "unsupported header flags 0xffffffff"},
      {"many states", written([](WrittenFst& f) { f.state_count = 100'000'001; }), "implausible state count"},
      {"negative states", written([](WrittenFst& f) { f.state_count = -5; }), "implausible state count"},
      {"many symbols", written([](WrittenFst& f) {
         // symbol_count is written only inside a table, so a table has to be present for it to
         // matter.
         f.input_symbols = fst_test::with_reserved({});
         f.symbol_count = 100'000'001;
       }),
       "implausible symbol count"},
      {"symbol key -2", written([](WrittenFst& f) {
         // -2 is the first key below the accepted range; -1 is read without error in the next
         // test.
         f.output_symbols = {{{"a", -2}}};
       }),
       "symbol key -2 out of range"},
      {"symbol key 2^32", written([](WrittenFst& f) {
         f.input_symbols = {{{"a", 4294967296}}};
       }),
       "symbol key 4294967296 out of range"},
      {"many arcs", written([](WrittenFst& f) { f.states[0].arc_count = 100'000'001; }), "implausible arc count"},
      {"arc past the states", written([](WrittenFst& f) {
         // With wide next states, the number in the message is exactly the one stored.
         f.next_state_width = 8;
         f.states[0].arcs[0].next_state = 5;
       }),
       "arc points outside the state space (5)"},
      {"arc to a negative state", written([](WrittenFst& f) {
         f.next_state_width = 8;
         f.states[0].arcs[0].next_state = -3;
       }),
       "arc points outside the state space (-3)"},
      {"missing state", missing_state, "truncated FST file"},
      {"trailing bytes", trailing, "12 trailing bytes after the last state"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.bytes), c.message) << c.name;
}

TEST(FstReader, StatesArcsAndSymbols) {
  WrittenFst written = two_states();
  written.states.push_back({std::numeric_limits<float>::infinity(), {{5, 6, -1.5f, 0}, {7, 8, 2.0f, 2}}});
  written.states.push_back({std::nanf(""), {}});
  written.states[1].final_weight = -2.0f;
  written.input_symbols = fst_test::with_reserved({{"a", 3}, {"top", 4294967295}, {"none", -1}});
  // An empty table still sets its header flag, so the reader must return a table without symbols
  // and not a missing one.
  written.output_symbols = fst_test::WrittenSymbols{};
  written.start = 2;

  // The width is not recorded in the file, so the reader has to work it out, and both widths must
  // give the same machine.
  for (int width : {4, 8}) {
    written.next_state_width = width;
    auto fst = read_vector_fst(written.bytes());
    ASSERT_TRUE(fst) << fst.error();
    ASSERT_EQ(fst->states.size(), 4u);
    EXPECT_TRUE(fst->states[0].is_final);
    EXPECT_TRUE(fst->states[1].is_final);   // a negative weight is final
    EXPECT_FALSE(fst->states[2].is_final);  // +infinity is not
    EXPECT_FALSE(fst->states[3].is_final);  // nor is NaN
    // The arcs of state s lie from offset s up to offset s + 1. The states have 1, 0, 2 and 0
    // arcs, giving 0, 1, 1, 3, 3.
    EXPECT_EQ(fst->arc_offsets, (std::vector<uint32_t>{0, 1, 1, 3, 3}));
    ASSERT_EQ(fst->arcs.size(), 3u);
    EXPECT_EQ(fst->arcs[2].ilabel, 7);
    EXPECT_EQ(fst->arcs[2].olabel, 8);
    EXPECT_EQ(fst->arcs[2].weight, 2.0f);
    EXPECT_EQ(fst->arcs[2].next_state, 2u);
    EXPECT_EQ(fst->arcs[1].weight, -1.5f);
    EXPECT_TRUE(fst->has_start);
    EXPECT_EQ(fst->start, 2u);
    ASSERT_TRUE(fst->input_symbols);
    ASSERT_EQ(fst->input_symbols->symbols.size(), 6u);
    EXPECT_EQ(fst->input_symbols->symbols[4].text, "top");
    // Keys keep 64 bits: cut to 32, this one would be indistinguishable from the -1 that follows.
    EXPECT_EQ(fst->input_symbols->symbols[4].key, 4294967295);
    EXPECT_EQ(fst->input_symbols->symbols[5].key, -1);
    ASSERT_TRUE(fst->output_symbols);
    EXPECT_TRUE(fst->output_symbols->symbols.empty());
  }
}

TEST(FstReader, StartOutsideTheStatesMeansNoStart) {
  // 2 is one past the last state, and 2^32 would become the valid state 0 if it were cut to 32
  // bits.
  for (int64_t start : {int64_t{-1}, int64_t{2}, int64_t{1} << 32}) {
    WrittenFst written = two_states();
    written.start = start;
    auto fst = read_vector_fst(written.bytes());
    ASSERT_TRUE(fst) << fst.error();
    EXPECT_FALSE(fst->has_start) << start;
  }
}

TEST(FstReader, ArcOnePastTheLastStateReportsTheWideReading) {
  WrittenFst written = two_states();
  written.states[0].arcs[0].next_state = 2;
  // With the base weight of 0.0f the upper half would be zero and both passes would report 2; 1.0f
  // makes the wide value stand out.
  written.states[1].final_weight = 1.0f;
  // The narrow pass fails with "(2)"; the wide pass reads the next state field
  // together with the following final weight (1.0f) and fails on that value.
  const int64_t wide = (int64_t{0x3F800000} << 32) | 2;
  EXPECT_EQ(read_error(written.bytes()), "arc points outside the state space (" + std::to_string(wide) + ")");
}

// A damaged file may claim up to 100,000,000 states or symbols; the reader
// reserves only what the bytes it has can describe, and the outcome is unchanged.
TEST(FstReader, DamagedCountsReserveOnlyWhatTheFileCanHold) {
  // 100,000,000 is the largest count accepted as plausible, so the reader gets past that check and
  // has to decide how much to reserve.
  const std::vector<uint8_t> states = written([](WrittenFst& f) { f.state_count = 100'000'000; });
  const std::vector<uint8_t> symbols = written([](WrittenFst& f) {
    f.input_symbols = fst_test::WrittenSymbols{};
    f.symbol_count = 100'000'000;
  });
  for (const auto& bytes : {states, symbols}) {
    EXPECT_LT(bytes.size(), 160u);
    // Resetting here leaves out the allocations made while building the two inputs.
    largest_allocation = 0;
    EXPECT_EQ(read_error(bytes), "truncated FST file");
    EXPECT_LT(largest_allocation.load(), 4096u);
  }
}

TEST(FstReader, ReadsAFileWrittenByOpenFst) {
  const std::vector<uint8_t> bytes = fst_test::fixture_bytes("phonetisaurus/guesser.fst");
  // A missing fixture reads as empty, and this check reports that before it could look like a
  // truncated file.
  ASSERT_FALSE(bytes.empty());
  auto fst = read_vector_fst(bytes);
  ASSERT_TRUE(fst) << fst.error();
  EXPECT_EQ(fst->states.size(), 6u);
  EXPECT_EQ(fst->arcs.size(), 15u);
  EXPECT_TRUE(fst->has_start);
  EXPECT_EQ(fst->start, 0u);
  EXPECT_TRUE(fst->states[5].is_final);
  EXPECT_FALSE(fst->states[0].is_final);
  ASSERT_TRUE(fst->input_symbols && fst->output_symbols);
  EXPECT_EQ(fst->input_symbols->symbols.back().text, "p|h");
  EXPECT_EQ(fst->output_symbols->symbols[5].text, "o\u028A");
}

}  // namespace
