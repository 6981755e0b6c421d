/*
 * Finds a word's phonemes with a cheapest-first search over pairs of letter position and
 * transducer state. build_g2p_model comes first: it turns the symbol tables into lookup maps and
 * takes over the transducer. g2p_decode_word then runs best_path_labels on one spelling after
 * another and splits the labels of the first success into phonemes. The queue and the cost table
 * are local to each search and the model is only read, so concurrent decodes share no changing
 * state.
 */
#include <algorithm>
#include <bit>
#include <queue>

#include "phonetisaurus/g2p.h"

namespace phonetisaurus {
namespace {

// Labels 0 to 2 are reserved (0 is epsilon); input labels 0 and 2 read no letter.
constexpr int32_t kLastReservedLabel = 2;
constexpr int32_t kEpsilon = 0;
constexpr int32_t kSkipLabel = 2;
constexpr size_t kMaxExpansions = 65'536;
constexpr size_t kMaxPathSteps = 4'096;

bool is_continuation_byte(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// Counts the bytes that begin a UTF-8 character, so "é", stored in two bytes, counts as one.
size_t char_count(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

// Byte offset of every character of text, plus the end.
std::vector<size_t> char_offsets(std::string_view text) {
  // For "aé" the result is 0, 1, 3: two characters, and character i spans offsets[i] to offsets[i
  // + 1].
  std::vector<size_t> offsets;
  for (size_t i = 0; i < text.size(); ++i)
    if (!is_continuation_byte(text[i])) offsets.push_back(i);
  offsets.push_back(text.size());
  return offsets;
}

// Maps a float onto a signed integer whose order is IEEE 754 totalOrder.
int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<int32_t>(value);
  // For a negative float the mask is 0x7FFFFFFF, which reverses the order of the magnitudes;
  // otherwise it is 0. Thus -2.0 maps to 0xBFFFFFFF and -1.0 to 0xC07FFFFF, which is larger as a
  // signed integer. NaN gets a fixed place too, so the heap's ordering stays consistent.
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

// A search key packs (letter position << 32) | state.
uint64_t search_key(uint64_t position, uint32_t state) { return (position << 32) | state; }

// The cheapest known way to reach a key: the key it came from and the output label of the arc
// taken. Only a record without a predecessor ends the walk back.
struct SearchRecord {
  float cost;
  std::optional<uint64_t> predecessor;
  int32_t olabel;
};

// A snapshot of the cost at the time of the push. The record in `best` may have become cheaper
// since.
struct QueueEntry {
  float cost;
  uint64_t key;
};

// Orders the heap so that the smallest cost (then the smallest key) is on top.
struct LaterInQueue {
  bool operator()(const QueueEntry& a, const QueueEntry& b) const {
    const int32_t ka = total_order_key(a.cost), kb = total_order_key(b.cost);
    return ka != kb ? ka > kb : a.key > b.key;
  }
};

// An input label that an arc may carry at the current position, with the position reached by
// taking it.
struct Move {
  int32_t label;
  uint64_t to_position;
};

// The cheapest path's output labels for one spelling, or nothing when no
// final state is reached within the expansion budget.
std::optional<std::vector<int32_t>> best_path_labels(const G2pModel& model, std::string_view word) {
  const VectorFst& fst = model.fst;
  const std::vector<size_t> offsets = char_offsets(word);
  const uint64_t letter_count = offsets.size() - 1;

  std::unordered_map<uint64_t, SearchRecord> best;
  std::priority_queue<QueueEntry, std::vector<QueueEntry>, LaterInQueue> queue;
  const uint64_t start_key = search_key(0, fst.start);
  best.emplace(start_key, SearchRecord{0.0f, std::nullopt, kEpsilon});
  queue.push({0.0f, start_key});

  std::optional<uint64_t> best_final;
  float best_final_cost = 0;
  std::vector<Move> moves;
  size_t expansions = 0;
  while (!queue.empty()) {
    const QueueEntry entry = queue.top();
    queue.pop();
    const float cost = best.at(entry.key).cost;
    // Improved keys are pushed again and their old entries stay in the heap. If a key was queued
    // at 5 and later at 3, the entry with 5 is dropped here.
    if (entry.cost > cost) continue;  // stale
    // Running out of budget does not discard a final state already found; it still supplies the
    // answer.
    if (expansions >= kMaxExpansions) break;

    const uint64_t position = entry.key >> 32;
    const auto state = static_cast<uint32_t>(entry.key);
    const FstState& record = fst.states[state];
    // The search continues after a final state because final weights count too: a path of cost 2
    // with final weight 5 loses to one of cost 4 with final weight 1. On equal totals the first
    // one found stays.
    if (position == letter_count && record.is_final) {
      const float total = cost + record.final_weight;
      if (!best_final || total < best_final_cost) {
        best_final = entry.key;
        best_final_cost = total;
      }
    }

    moves.assign({{kEpsilon, position}, {kSkipLabel, position}});
    // With a limit of two characters, "phone" at position 0 offers "p" and then "ph". Clusters
    // missing from the table add no move.
    for (size_t length = 1; length <= model.max_grapheme_chars && position + length <= letter_count; ++length) {
      const std::string_view cluster = word.substr(offsets[position], offsets[position + length] - offsets[position]);
      if (auto found = model.grapheme_labels.find(cluster); found != model.grapheme_labels.end())
        moves.push_back({found->second, position + length});
    }

    for (uint32_t a = fst.arc_offsets[state]; a < fst.arc_offsets[state + 1]; ++a) {
      const FstArc& arc = fst.arcs[a];
      for (const Move& move : moves) {
        if (move.label != arc.ilabel) continue;
        const uint64_t next = search_key(move.to_position, arc.next_state);
        const float next_cost = cost + arc.weight;
        auto [it, inserted] = best.try_emplace(next, SearchRecord{next_cost, entry.key, arc.olabel});
        if (!inserted) {
          // Written as a negated comparison so that a NaN cost never replaces a record. An equal
          // cost keeps the earlier path.
          if (!(next_cost < it->second.cost)) continue;
          it->second = SearchRecord{next_cost, entry.key, arc.olabel};
        }
        queue.push({next_cost, next});
      }
    }
    ++expansions;
  }
  if (!best_final) return std::nullopt;

  std::vector<int32_t> labels;
  uint64_t key = *best_final;
  // The step limit guarantees an end even if negative weights have made the predecessor links form
  // a loop.
  for (size_t step = 0; step < kMaxPathSteps; ++step) {
    const SearchRecord& record = best.at(key);
    if (!record.predecessor) break;
    if (record.olabel > kLastReservedLabel) labels.push_back(record.olabel);
    key = *record.predecessor;
  }
  std::reverse(labels.begin(), labels.end());
  return labels;
}

}  // namespace

base::Expected<G2pModel> build_g2p_model(VectorFst fst) {
  if (!fst.input_symbols || !fst.output_symbols) return base::unexpected("guesser model is missing its symbol tables");

  G2pModel model;
  bool any_upper = false, any_lower = false;
  for (const Symbol& symbol : fst.input_symbols->symbols) {
    const auto label = static_cast<int32_t>(symbol.key);
    if (label <= kLastReservedLabel) continue;
    std::string cluster;
    std::copy_if(symbol.text.begin(), symbol.text.end(), std::back_inserter(cluster), [](char c) { return c != '|'; });
    if (cluster.empty()) continue;
    any_upper |= std::any_of(cluster.begin(), cluster.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    any_lower |= std::any_of(cluster.begin(), cluster.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    // Must come before the insertion below, which moves the cluster's text away.
    model.max_grapheme_chars = std::max(model.max_grapheme_chars, char_count(cluster));
    // If two symbols reduce to the same letters, the later label wins.
    model.grapheme_labels.insert_or_assign(std::move(cluster), label);
  }
  if (model.grapheme_labels.empty()) return base::unexpected("empty grapheme table");

  for (const Symbol& symbol : fst.output_symbols->symbols) {
    const auto label = static_cast<int32_t>(symbol.key);
    if (label >= 0) model.output_symbols.insert_or_assign(label, symbol.text);
  }
  model.upper_only = any_upper && !any_lower;
  // The move comes last because both loops above still read the symbol tables inside fst.
  model.fst = std::move(fst);
  return model;
}

std::optional<std::vector<std::string>> g2p_decode_word(const G2pModel& model,
                                                        const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    // Tested before has_start, so an empty spelling succeeds even with a transducer that has no
    // start state.
    if (candidate.empty()) return std::vector<std::string>{};
    // Without a start state, fst.start is not a usable index into the states.
    if (!model.fst.has_start) continue;
    const auto labels = best_path_labels(model, candidate);
    if (!labels) continue;

    std::vector<std::string> phonemes;
    for (int32_t label : *labels) {
      const auto symbol = model.output_symbols.find(label);
      // Labels with no symbol, an empty one or "_" add no phoneme. A successful decode can
      // therefore return an empty list, which differs from the nullopt for a failed one.
      if (symbol == model.output_symbols.end() || symbol->second.empty() || symbol->second == "_") continue;
      std::string_view rest = symbol->second;
      while (!rest.empty()) {
        const size_t bar = rest.find('|');
        // When no bar is left, find answers npos and substr takes the whole remainder. "k|s" gives
        // "k" and then "s", and doubled bars add no empty phoneme.
        const std::string_view part = rest.substr(0, bar);
        if (!part.empty()) phonemes.emplace_back(part);
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
      }
    }
    return phonemes;
  }
  return std::nullopt;
}

}  // namespace phonetisaurus
