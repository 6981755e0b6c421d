/*
 * Cuts the resume offset off the start of the samples, then walks the rest with a read position,
 * alternating between cross-fades that each drop one pitch period and plain copies. Each fade
 * first needs the local period, found by average magnitude difference, coarsely on an averaged
 * copy and then finely at full rate when the sample rate is 8 kHz or more. The speed decides how
 * long the fade is and how many samples are owed as a plain copy before the next one. What is left
 * at the end, shorter than the search window, is copied unchanged.
 */
#include "tts_speed/time_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tts_speed {
namespace {

// Truncates toward zero into 0 ... 2^64 - 1; negative and NaN give 0.
std::uint64_t to_u64_saturating(double value) {
  // The comparison is negated so that NaN, which fails every comparison, also ends here.
  if (!(value > 0)) return 0;
  // 2^64 is exact as a double. Converting a value this large to an integer would be undefined
  // behaviour.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Sum of |a[j] - b[j]|. Partial sums stay in 32 bits (65,536 terms of at most
// 65,535 each cannot overflow), which lets the compiler vectorise the loop.
std::uint64_t sum_abs_diff(const std::int16_t* a, const std::int16_t* b, std::size_t count) {
  constexpr std::size_t kBlock = 65536;
  std::uint64_t total = 0;
  while (count > 0) {
    const std::size_t n = std::min(count, kBlock);
    std::uint32_t part = 0;
    for (std::size_t j = 0; j < n; ++j) {
      part += static_cast<std::uint32_t>(std::abs(static_cast<std::int32_t>(a[j]) - static_cast<std::int32_t>(b[j])));
    }
    total += part;
    a += n;
    b += n;
    count -= n;
  }
  return total;
}

}  // namespace

PeriodMatch best_period(const std::int16_t* x, std::size_t length, std::size_t lo, std::size_t hi) {
  const std::size_t p0 = std::max<std::size_t>(lo, 1);
  // An empty range returns before any sample is read.
  if (p0 > hi) return {p0, 1 / p0, 0};

  std::uint64_t best_diff = 1;
  std::uint64_t best_p = 0;
  std::uint64_t worst_diff = 0;
  // With worst_diff at 0, the first nonzero difference replaces this pair whatever its size; it
  // only has to be nonzero for the final division.
  std::uint64_t worst_p = 255;
  // A period p compares x[0 .. p) with x[p .. 2p), so 2 * p must fit in the length.
  for (std::size_t p = p0; p <= hi && 2 * p <= length; ++p) {
    const std::uint64_t d = sum_abs_diff(x, x + p, p);
    // Averages compared as cross products: d / p against best_diff / best_p.
    if (best_p == 0 || d * best_p < best_diff * p) {
      // For example, a sum of 300 at period 100 beats 200 at period 50, since 300 * 50 is less
      // than 200 * 100.
      best_diff = d;
      best_p = p;
    }
    if (d * worst_p > worst_diff * p) {
      worst_diff = d;
      worst_p = p;
    }
  }
  const std::size_t period = best_p != 0 ? static_cast<std::size_t>(best_p) : p0;
  return {period, best_diff / period, worst_diff / worst_p};
}

std::vector<std::int16_t> time_stretch(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                       double offset_seconds, double speed) {
  const std::size_t n = samples.size();
  std::size_t start = 0;
  if (std::isfinite(offset_seconds) && offset_seconds > 0) {
    const std::uint64_t cut = to_u64_saturating(std::floor(offset_seconds * static_cast<double>(sample_rate)));
    start = static_cast<std::size_t>(std::min<std::uint64_t>(n, cut));
  }
  const std::span<const std::int16_t> rest = samples.subspan(start);
  const std::size_t length = rest.size();
  // A NaN speed also fails the test and returns the samples unstretched.
  if (sample_rate < 800 || !(speed > 1.001)) return {rest.begin(), rest.end()};

  // Covers pitches from 400 Hz down to 65 Hz. At 24,000 Hz the periods run from 60 to 369 samples,
  // the window is 738 and dec is 6.
  const std::size_t min_period = sample_rate / 400;
  const std::size_t max_period = sample_rate / 65;
  const std::size_t window = 2 * max_period;
  const std::size_t dec = sample_rate > 4000 ? sample_rate / 4000 : 1;

  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(to_u64_saturating(static_cast<double>(length) / speed)) + 16);
  std::vector<std::int16_t> decimated;
  if (dec > 1) decimated.resize(window / dec + 1);

  std::size_t pos = 0;
  std::uint64_t owed = 0;
  std::size_t prev_period = 0;
  std::uint64_t prev_best = 0;
  // A full window leaves room for two of the longest periods, so neither the search nor the fade
  // reads past the end.
  while (pos + window <= length) {
    if (owed > 0) {
      // Copies at most one window, which the loop condition has shown to be there; the remainder
      // stays owed.
      const std::size_t copy = static_cast<std::size_t>(std::min<std::uint64_t>(owed, window));
      out.insert(out.end(), rest.begin() + pos, rest.begin() + pos + copy);
      owed -= copy;
      pos += copy;
      continue;
    }

    const std::int16_t* frame = rest.data() + pos;
    const std::size_t frame_length = length - pos;
    PeriodMatch match;
    if (dec == 1) {
      match = best_period(frame, frame_length, min_period, max_period);
    } else {
      // Coarse search on a copy averaged over `dec` samples, then a full-rate
      // search only around the coarse period.
      const std::size_t coarse_length = window / dec;
      for (std::size_t i = 0; i < coarse_length; ++i) {
        std::int32_t sum = 0;
        for (std::size_t j = 0; j < dec; ++j) sum += frame[i * dec + j];
        decimated[i] = static_cast<std::int16_t>(sum / static_cast<std::int32_t>(dec));
      }
      const PeriodMatch coarse = best_period(decimated.data(), coarse_length, min_period / dec, max_period / dec);
      const std::size_t centre = coarse.period * dec;
      // The guard stops the unsigned subtraction from wrapping. With dec 6, a coarse period of 20
      // gives centre 120 and a fine search from 96 to 144.
      const std::size_t lo = std::max(min_period, centre >= 4 * dec ? centre - 4 * dec : 0);
      const std::size_t hi = std::min(max_period, centre + 4 * dec);
      match = best_period(frame, frame_length, lo, hi);
    }

    // A weak match that is much worse than the previous one keeps the
    // previous period, which avoids a jump on an unvoiced stretch.
    std::size_t period = match.period;
    if (match.worst <= 3 * match.best && match.best != 0 && prev_period != 0 && 2 * match.best > 3 * prev_best) {
      period = prev_period;
    }
    // Stores the period found, not the one used, so a kept period is not carried into later
    // rounds.
    prev_period = match.period;
    prev_best = match.best;

    std::size_t overlap;
    if (speed >= 2) {
      // The fade alone gives the speed: at speed 3 a period of 200 gives an overlap of 100, so 300
      // samples are read and 100 written.
      overlap = static_cast<std::size_t>(to_u64_saturating(static_cast<double>(period) / (speed - 1)));
      owed = 0;
    } else {
      overlap = period;
      // At speed 1.5 a period of 200 fades 400 samples into 200 and owes 200 more, so 600 read
      // become 400 written.
      owed = to_u64_saturating((2 - speed) * static_cast<double>(period) / (speed - 1));
    }

    // Cross-fade one period into the next: the period in between is dropped.
    const auto k = static_cast<std::int64_t>(overlap);
    for (std::int64_t i = 0; i < k; ++i) {
      // The weights add up to k, so the mix lies between the two samples and fits 16 bits. It
      // starts at frame[0] and moves towards frame[period + k], where the next read begins, so
      // both joins are smooth.
      const std::int64_t mixed = ((k - i) * frame[i] + i * frame[period + static_cast<std::size_t>(i)]) / k;
      out.push_back(static_cast<std::int16_t>(mixed));
    }
    pos += period + overlap;
  }
  out.insert(out.end(), rest.begin() + pos, rest.end());
  return out;
}

}  // namespace tts_speed
