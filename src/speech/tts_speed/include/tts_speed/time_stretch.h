#pragma once
// Playback-rate time stretch for 16-bit mono speech: cuts a resume offset off
// the start, then shortens the rest by pitch-synchronous overlap-add, so the
// voice plays faster at its own pitch.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tts_speed {

// The result of a pitch-period search: the period with the smallest average
// absolute difference, and the smallest and largest averages found.
struct PeriodMatch {
  std::size_t period = 0;
  std::uint64_t best = 0;
  std::uint64_t worst = 0;
};

// Searches the periods lo ... hi (at least 1, and at most length / 2) of
// x[0 .. length) by average magnitude difference. On a tie the shorter
// period wins.
PeriodMatch best_period(const std::int16_t* x, std::size_t length, std::size_t lo, std::size_t hi);

// The samples after `offset_seconds` (not finite or not positive: none are
// cut), played `speed` times faster (speeds up to 1.001 and sample rates below
// 800 Hz leave them as they are). The output length is about the rest's
// length divided by `speed`. Never fails; the result may be empty.
std::vector<std::int16_t> time_stretch(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                       double offset_seconds, double speed);

}  // namespace tts_speed
