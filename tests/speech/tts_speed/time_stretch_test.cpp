/*
 * Checks the audio stretcher and its period search on signals computed here, so no sound files are
 * needed. Tones, repeating patterns and silence test properties that hold for any correct result:
 * length, pitch and phase. A table of lengths and digests then pins the exact samples, so a change
 * in rounding shows even where the properties still hold. Ramps serve the cutting tests, because
 * there a sample's value tells its position. The period search is also called directly for ties
 * and empty ranges.
 */
#include "tts_speed/time_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using tts_speed::best_period;
using tts_speed::time_stretch;

// Sample numbers in the tests, such as 12000 for half a second or 738 for the analysis window,
// belong to this rate and have to change with it.
constexpr std::uint32_t kRate = 24000;

std::vector<std::int16_t> tone(double hertz, std::size_t count, std::uint32_t rate = kRate) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The product is evaluated from the left and starts with a double, so i / rate is never an
    // integer division. The peak of 12000 stays well inside 16 bits.
    out[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * hertz * i / rate)));
  }
  return out;
}

// Positive-going zero crossings per sample.
double crossing_rate(const std::vector<std::int16_t>& x) {
  // A sine passes from negative to non-negative once per cycle, so 220 Hz at 24 kHz gives about
  // 0.0092 per sample. Dividing by the length makes inputs and outputs of different lengths
  // comparable.
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) crossings += (x[i - 1] < 0 && x[i] >= 0);
  return static_cast<double>(crossings) / static_cast<double>(x.size());
}

// Up to 30000 samples each value equals its index, so a wrong cut shows up as a wrong first value.
// The remainder keeps longer ramps within 16 bits.
std::vector<std::int16_t> ramp(std::size_t count) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>(i % 30000);
  return out;
}

// A speech-like test signal in integer arithmetic: 100 ms stretches of a
// sawtooth (pitch 110 to 270 Hz), of noise, and of the two mixed.
std::vector<std::int16_t> speech_like(std::size_t count, std::uint32_t rate) {
  std::vector<std::int16_t> out(count);
  // The fixed start value makes the noise the same on every run, which the digests depend on.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    // A stretch is a tenth of a second, 2400 samples at 24 kHz. The pitch repeats after five
    // stretches and the kind of sound after three, so the ten stretches of one second never repeat
    // a pair.
    const std::size_t stretch = i / (rate / 10);
    const std::int64_t period = rate / (110 + 40 * (stretch % 5));
    // Multiplying before dividing keeps the steps fine: the values climb from -8000 to just under
    // 8000 within a period. Signed 64-bit arithmetic lets the subtraction go below zero.
    const std::int64_t saw = static_cast<std::int64_t>(i) % period * 16000 / period - 8000;
    // Unsigned 32-bit overflow wraps by definition, so the sequence is the same on every platform.
    state = state * 1664525u + 1013904223u;
    // The upper 16 bits give noise from -3000 to 2999. Mixed with half the sawtooth it stays
    // within about 7000 either way, so nothing clips.
    const std::int64_t noise = static_cast<std::int64_t>((state >> 16) % 6000) - 3000;
    const std::int64_t kinds[] = {saw, noise, saw / 2 + noise};
    out[i] = static_cast<std::int16_t>(kinds[stretch % 3]);
  }
  return out;
}

// FNV-1a over the samples' little-endian bytes.
std::uint64_t digest(const std::vector<std::int16_t>& samples) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::int16_t s : samples) {
    // Going through the unsigned type keeps the sign bit from spreading in the shift. Splitting
    // the bytes by hand, low one first, gives the same digest on machines of either byte order.
    const auto u = static_cast<std::uint16_t>(s);
    for (std::uint8_t byte : {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8)}) {
      h = (h ^ byte) * 0x100000001b3ull;
    }
  }
  return h;
}

// Plain resampling would pass the length check but fail the pitch check: at speed 2.0 it would
// double the crossing rate, far outside the 2 %.
TEST(TimeStretch, PureToneKeepsItsPitchWhileItsLengthScales) {
  const auto input = tone(220, 3 * kRate);
  for (double speed : {1.25, 1.5, 2.0}) {
    SCOPED_TRACE(speed);
    const auto out = time_stretch(input, kRate, 0, speed);
    const double expected_length = static_cast<double>(input.size()) / speed;
    EXPECT_NEAR(static_cast<double>(out.size()), expected_length, 0.02 * expected_length);
    EXPECT_NEAR(crossing_rate(out), crossing_rate(input), 0.02 * crossing_rate(input));
  }
}

// A signal that repeats exactly every P samples stays the same signal: each
// step cross-fades identical periods and drops whole periods.
TEST(TimeStretch, PeriodicSignalStaysInPhase) {
  // At 24 kHz, 100 samples lie inside the range of periods searched, 60 to 369. Twice and three
  // times the period fit as well, and dropping either keeps the phase too.
  constexpr std::size_t kPeriod = 100;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(-20000, 20000);
  std::vector<std::int16_t> pattern(kPeriod);
  for (auto& s : pattern) s = static_cast<std::int16_t>(value(random));
  std::vector<std::int16_t> input(20 * kRate / 10);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = pattern[i % kPeriod];

  for (double speed : {1.25, 1.5, 2.0}) {
    SCOPED_TRACE(speed);
    const auto out = time_stretch(input, kRate, 0, speed);
    // The slack is two periods of 65 Hz, about 738 samples, because the end of the input may be
    // too short for another step.
    EXPECT_NEAR(static_cast<double>(out.size()), input.size() / speed, 2.0 * kRate / 65);
    std::size_t mismatches = 0;
    // The output is compared with the pattern from index 0 without any shift. That works because
    // the start is kept and whole periods are removed, so a single sample of drift would show as
    // mismatches.
    for (std::size_t i = 0; i < out.size(); ++i) mismatches += out[i] != pattern[i % kPeriod];
    EXPECT_EQ(mismatches, 0u);
  }
}

// Exact outputs of the algorithm for one second of the speech-like signal
// after a 12.5 ms resume cut, worked out independently of this code: the
// decimated search (24 kHz and 8 kHz) and the full-rate one (4 kHz), both
// overlap rules, and weak matches that keep the previous period all take
// part, so a change to any rounding, tie or branch changes a digest.
TEST(TimeStretch, MatchesTheReferenceOutputs) {
  struct Case {
    std::uint32_t rate;
    double speed;
    std::size_t length;
    std::uint64_t digest;
  };
  // The lengths can't be had by dividing. At 24 kHz the cut takes 300 of 24000 samples, and the
  // other 23700 at speed 2.0 would give 11850, while the algorithm yields 12048.
  const Case cases[] = {
      {24000, 1.25, 18853, 0xf0b1398f387f77c7ull}, {24000, 1.5, 16040, 0x551b1dee05611bacull},
      {24000, 1.75, 13711, 0x7b0da14007edc198ull}, {24000, 2.0, 12048, 0x587cae1d9b112560ull},
      {24000, 2.5, 9821, 0x14efd73627c58a2aull},   {8000, 1.25, 6355, 0xf99e3a2ea690a9a3ull},
      {8000, 1.5, 5311, 0xe7101fad66bd769full},    {8000, 1.75, 4568, 0xaa82f2f416a7286dull},
      {8000, 2.0, 4042, 0x16cf152eac0ef9f1ull},    {8000, 2.5, 3284, 0x652d8ec28ac77dedull},
      {4000, 1.25, 3178, 0x9f3d68e21e3aa8c9ull},   {4000, 1.5, 2668, 0x85fe6548682d7ce1ull},
      {4000, 1.75, 2298, 0x1e6377f67a03e7c2ull},   {4000, 2.0, 2030, 0x200e6190ec739ee4ull},
      {4000, 2.5, 1626, 0x3c52681cb39d83ffull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " speed " << c.speed);
    const auto out = time_stretch(speech_like(c.rate, c.rate), c.rate, 0.0125, c.speed);
    EXPECT_EQ(out.size(), c.length);
    EXPECT_EQ(digest(out), c.digest);
  }
}

TEST(TimeStretch, SpeedsAndRatesThatLeaveTheAudioAlone) {
  const auto input = ramp(kRate);
  struct Case {
    double speed;
    std::uint32_t rate;
    std::size_t length;
    bool unchanged;
  };
  // Speeds up to 1.001 return the input as it is, and so do slower ones and NaN; 1.0011 already
  // stretches. At a rate of 799 or with less than one window of audio even double speed changes
  // nothing.
  const Case cases[] = {
      {1.0, kRate, kRate, true},
      {1.001, kRate, kRate, true},
      {std::numeric_limits<double>::quiet_NaN(), kRate, kRate, true},
      {0.5, kRate, kRate, true},
      {1.0011, kRate, kRate, false},
      {2.0, 799, kRate, true},
      {2.0, kRate, 737, true},  // shorter than one analysis window (738)
      {2.0, kRate, 738, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << " rate " << c.rate << " length " << c.length);
    const std::vector<std::int16_t> rest(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(c.length));
    const auto out = time_stretch(rest, c.rate, 0, c.speed);
    if (c.unchanged) {
      EXPECT_EQ(out, rest);
    } else {
      // A shorter result is enough to show that stretching took place; exact lengths are pinned by
      // the digest table.
      EXPECT_LT(out.size(), rest.size());
    }
  }
}

TEST(TimeStretch, ResumeOffsetCutsTheStart) {
  const auto input = ramp(kRate);
  const auto from = [&](std::size_t start) { return std::vector<std::int16_t>(input.begin() + start, input.end()); };
  const double inf = std::numeric_limits<double>::infinity();
  // 0.5 s at 24 kHz is sample 12000. Speed 1.0 switches stretching off, so the cut is seen alone.
  EXPECT_EQ(time_stretch(input, kRate, 0.5, 1.0), from(12000));
  // Zero, negative and non-finite offsets all mean "start at the beginning", so infinity does not
  // count as past the end.
  for (double ignored : {0.0, -1.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(time_stretch(input, kRate, ignored, 1.0), input) << ignored;
  }
  // 1.0 s is exactly the length of the input and already leaves nothing. 1e300 is finite, so it is
  // not ignored; its sample position fits no integer type and has to be limited before it is
  // converted.
  for (double past_end : {1.0, 1.5, 1e300}) {
    EXPECT_TRUE(time_stretch(input, kRate, past_end, 2.0).empty()) << past_end;
  }
  // Cut first, then stretched.
  EXPECT_EQ(time_stretch(input, kRate, 0.5, 1.5), time_stretch(from(12000), kRate, 0, 1.5));
}

TEST(TimeStretch, SilenceStaysSilentAndHalvesAtDoubleSpeed) {
  // In silence all periods match equally well, so this test depends on the tie going to the
  // shortest one.
  const std::vector<std::int16_t> silence(kRate, 0);
  const auto out = time_stretch(silence, kRate, 0, 2.0);
  for (auto s : out) ASSERT_EQ(s, 0);
  // Every step drops one 60-sample period; the tail shorter than a window is kept.
  EXPECT_NEAR(static_cast<double>(out.size()), kRate / 2.0, 738);
}

TEST(BestPeriod, EmptyRangeAndSilence) {
  const std::vector<std::int16_t> silence(800, 0);
  // The lower bound lies above the upper one, so nothing is compared. The lower bound comes back
  // as the period, with both scores at zero.
  const auto empty = best_period(silence.data(), silence.size(), 10, 5);
  EXPECT_EQ(empty.period, 10u);
  EXPECT_EQ(empty.best, 0u);
  EXPECT_EQ(empty.worst, 0u);
  EXPECT_EQ(best_period(silence.data(), silence.size(), 0, 0).best, 1u);  // p0 = 1 > hi: best 1 / 1

  // All candidates tie at zero difference and the first one wins. The 800 samples cover two of the
  // longest period, 2 * 369 = 738.
  const auto quiet = best_period(silence.data(), silence.size(), 60, 369);
  EXPECT_EQ(quiet.period, 60u);
  EXPECT_EQ(quiet.best, 0u);
  EXPECT_EQ(quiet.worst, 0u);
}

TEST(BestPeriod, FindsTheShortestExactPeriod) {
  std::vector<std::int16_t> x(1000);
  // The values run from -10000 to 11600 and all 73 within a period differ, so no shift shorter
  // than 73 can match exactly.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int16_t>((i % 73) * 300 - 10000);
  const auto match = best_period(x.data(), x.size(), 20, 300);  // 146 and 219 match as well
  EXPECT_EQ(match.period, 73u);
  EXPECT_EQ(match.best, 0u);
  // A worst score above zero shows that other shifts in the range did differ, so the perfect match
  // is not the tie that silence gives.
  EXPECT_GT(match.worst, 0u);
}

}  // namespace
