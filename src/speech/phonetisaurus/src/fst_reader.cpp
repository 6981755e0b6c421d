/*
 * Turns the bytes of an OpenFst file into a VectorFst, moving forward through the header, the
 * symbol tables that the flag bits announce, and then the states, each followed by its own arcs.
 * One Cursor is passed by reference through the header and the tables, so each read starts where
 * the previous one stopped. The state section gets a fresh Cursor over the remaining bytes, which
 * lets it be read again from the same place with a different field width. The first failed check
 * returns its message, so a caller gets either a whole transducer or an error.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/text.h"
#include "phonetisaurus/fst.h"

namespace phonetisaurus {
namespace {

static_assert(std::endian::native == std::endian::little, "the file format is little-endian");

constexpr int32_t kFstMagic = 0x7EB2FDD6;
constexpr int32_t kFileVersion = 2;
// Counts are cast to uint64_t before they are compared with this limit, so a negative count
// becomes a huge number and fails the same test. The limit also keeps state numbers well inside 32
// bits.
constexpr uint64_t kMaxCount = 100'000'000;
// The smallest state record: final weight (f32) and arc count (i64).
constexpr size_t kMinStateBytes = 4 + 8;
// The smallest symbol table entry: an empty string (i32 length) and its key (i64).
constexpr size_t kMinSymbolBytes = 4 + 8;

constexpr std::string_view kTruncated = "truncated FST file";

base::Unexpected<std::string> fail(std::string_view message) { return base::unexpected(std::string(message)); }

class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Cannot wrap below zero: pos_ moves only after a length check against this value.
  size_t remaining() const { return bytes_.size() - pos_; }
  std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }

  // Copies with memcpy because strings of varying length come before the fields, so a field may
  // start at an unaligned address. On failure neither out nor the position changes.
  template <class T>
  bool read(T& out) {
    if (remaining() < sizeof(T)) return false;
    std::memcpy(&out, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }

  // A string is an i32 byte length followed by that many bytes of UTF-8.
  base::Expected<std::string> read_string() {
    int32_t length = 0;
    // The length is compared with the bytes left before the string is built, so a damaged length
    // causes neither a read past the end nor a large allocation.
    if (!read(length) || length < 0 || static_cast<size_t>(length) > remaining()) return fail(kTruncated);
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<size_t>(length));
    pos_ += text.size();
    if (!base::is_valid_utf8(text)) return fail("non-UTF-8 string in FST");
    return std::string(text);
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

base::Expected<SymbolTable> read_symbol_table(Cursor& cursor) {
  int32_t magic = 0;
  if (!cursor.read(magic)) return fail(kTruncated);
  // The name is decoded only to step past it, yet a damaged name still fails the whole table.
  if (auto name = cursor.read_string(); !name) return base::unexpected(name.error());
  int64_t available_key = 0, count = 0;
  if (!cursor.read(available_key) || !cursor.read(count)) return fail(kTruncated);
  if (static_cast<uint64_t>(count) > kMaxCount) return fail("implausible symbol count");

  SymbolTable table;
  // A damaged count must not reserve more than the remaining bytes can describe.
  table.symbols.reserve(std::min<size_t>(static_cast<size_t>(count), cursor.remaining() / kMinSymbolBytes));
  for (int64_t i = 0; i < count; ++i) {
    auto text = cursor.read_string();
    if (!text) return base::unexpected(text.error());
    int64_t key = 0;
    if (!cursor.read(key)) return fail(kTruncated);
    if (key < -1 || key > int64_t{UINT32_MAX}) return fail("symbol key " + std::to_string(key) + " out of range");
    table.symbols.push_back({std::move(*text), key});
  }
  return table;
}

// The outcome of one attempt at the state section, held apart from VectorFst so that a failed
// narrow reading leaves nothing behind for the wide one.
struct FstBody {
  std::vector<FstState> states;
  std::vector<FstArc> arcs;
  std::vector<uint32_t> arc_offsets;
  bool has_start = false;
};

// Reads the state section; next_state_width is 4 (i32, the usual layout) or 8 (i64).
base::Expected<FstBody> read_fst_states(std::span<const uint8_t> section, uint64_t start, uint64_t state_count,
                                        int next_state_width) {
  Cursor cursor(section);
  FstBody body;
  // A damaged count must not reserve more than the section can describe.
  const size_t describable = std::min<size_t>(state_count, section.size() / kMinStateBytes);
  body.states.reserve(describable);
  body.arc_offsets.reserve(describable + 1);
  // The leading 0 gives one more offset than there are states. Arc counts of 2, 0 and 3 produce 0,
  // 2, 2, 5, so the middle state has the empty range [2, 2).
  body.arc_offsets.push_back(0);

  for (uint64_t s = 0; s < state_count; ++s) {
    float final_weight = 0;
    int64_t arc_count = 0;
    if (!cursor.read(final_weight) || !cursor.read(arc_count)) return fail(kTruncated);
    if (static_cast<uint64_t>(arc_count) > kMaxCount) return fail("implausible arc count");
    // In the tropical semiring an infinite final weight means that no path may end here. NaN is
    // treated the same way.
    body.states.push_back({std::isfinite(final_weight), final_weight});
    for (int64_t a = 0; a < arc_count; ++a) {
      FstArc arc;
      int64_t next_state = 0;
      if (!cursor.read(arc.ilabel) || !cursor.read(arc.olabel) || !cursor.read(arc.weight)) return fail(kTruncated);
      // An arc takes 16 bytes in the narrow layout and 20 in the wide one. A narrow value is
      // sign-extended, so a negative target still fails the range check below.
      if (next_state_width == 4) {
        int32_t narrow = 0;
        if (!cursor.read(narrow)) return fail(kTruncated);
        next_state = narrow;
      } else if (!cursor.read(next_state)) {
        return fail(kTruncated);
      }
      if (static_cast<uint64_t>(next_state) >= state_count)
        return fail("arc points outside the state space (" + std::to_string(next_state) + ")");
      arc.next_state = static_cast<uint32_t>(next_state);
      body.arcs.push_back(arc);
    }
    // Offsets are 32-bit: a section with more arcs than that is not a transducer we can hold.
    if (body.arcs.size() > UINT32_MAX) return fail("implausible arc count");
    body.arc_offsets.push_back(static_cast<uint32_t>(body.arcs.size()));
  }
  // This also exposes a wrong width. With one state and one wide arc to state 0, the section has
  // 32 bytes; the narrow reading succeeds after 28 and leaves 4, so it is rejected and the wide
  // reading gets its turn.
  if (cursor.remaining() > 0) return fail(std::to_string(cursor.remaining()) + " trailing bytes after the last state");
  // A start of -1 arrives here as 2^64 - 1, which is not below state_count. It is recorded as
  // having no start state and is not an error.
  body.has_start = start < state_count;
  return body;
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

base::Expected<VectorFst> read_vector_fst(std::span<const uint8_t> bytes) {
  Cursor cursor(bytes);
  int32_t magic = 0;
  if (!cursor.read(magic)) return fail(kTruncated);
  if (magic != kFstMagic) return fail("not an `OpenFst` binary file");
  auto fst_type = cursor.read_string();
  if (!fst_type) return base::unexpected(fst_type.error());
  if (*fst_type != "vector") return fail("only 'vector' FST types are supported");
  auto arc_type = cursor.read_string();
  if (!arc_type) return base::unexpected(arc_type.error());
  if (*arc_type != "standard") return fail("only 'standard' arcs (f32 weights) are supported");
  int32_t version = 0, flags = 0;
  if (!cursor.read(version)) return fail(kTruncated);
  if (version != kFileVersion) return fail("only `OpenFst` file version 2 is supported");
  if (!cursor.read(flags)) return fail(kTruncated);
  // Only the two symbol table bits may be set. Higher bits, such as OpenFst's alignment flag (4),
  // are refused because nothing here skips padding.
  if (static_cast<uint32_t>(flags) > 3) return fail("unsupported header flags " + hex(static_cast<uint32_t>(flags)));

  uint64_t properties = 0;
  int64_t start = 0, state_count = 0, arc_count = 0;
  if (!cursor.read(properties) || !cursor.read(start) || !cursor.read(state_count) || !cursor.read(arc_count))
    return fail(kTruncated);
  if (static_cast<uint64_t>(state_count) > kMaxCount) return fail("implausible state count");

  VectorFst fst;
  if (flags & 1) {
    auto table = read_symbol_table(cursor);
    if (!table) return base::unexpected(table.error());
    fst.input_symbols = std::move(*table);
  }
  if (flags & 2) {
    auto table = read_symbol_table(cursor);
    if (!table) return base::unexpected(table.error());
    fst.output_symbols = std::move(*table);
  }

  // Next-state fields are normally 32-bit; some writers use 64 bits. Only the
  // wider reading's outcome is reported when the narrow one fails.
  const auto start_state = static_cast<uint64_t>(start);
  const auto states = static_cast<uint64_t>(state_count);
  // rest() does not advance the cursor, so both attempts begin at the same byte.
  auto body = read_fst_states(cursor.rest(), start_state, states, 4);
  if (!body) body = read_fst_states(cursor.rest(), start_state, states, 8);
  if (!body) return base::unexpected(body.error());

  fst.states = std::move(body->states);
  fst.arcs = std::move(body->arcs);
  fst.arc_offsets = std::move(body->arc_offsets);
  fst.has_start = body->has_start;
  // Meaningful only when has_start is true; the value is then below state_count and the cast loses
  // nothing.
  fst.start = static_cast<uint32_t>(start_state);
  return fst;
}

}  // namespace phonetisaurus
