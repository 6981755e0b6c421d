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

constexpr std::uint32_t kRate = 24000;

std::vector<std::int16_t> tone(double hertz, std::size_t count, std::uint32_t rate = kRate) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * hertz * i / rate)));
  }
  return out;
}

// Positive-going zero crossings per sample.
double crossing_rate(const std::vector<std::int16_t>& x) {
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) crossings += (x[i - 1] < 0 && x[i] >= 0);
  return static_cast<double>(crossings) / static_cast<double>(x.size());
}

std::vector<std::int16_t> ramp(std::size_t count) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>(i % 30000);
  return out;
}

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
    EXPECT_NEAR(static_cast<double>(out.size()), input.size() / speed, 2.0 * kRate / 65);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < out.size(); ++i) mismatches += out[i] != pattern[i % kPeriod];
    EXPECT_EQ(mismatches, 0u);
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
      EXPECT_LT(out.size(), rest.size());
    }
  }
}

TEST(TimeStretch, ResumeOffsetCutsTheStart) {
  const auto input = ramp(kRate);
  const auto from = [&](std::size_t start) { return std::vector<std::int16_t>(input.begin() + start, input.end()); };
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(time_stretch(input, kRate, 0.5, 1.0), from(12000));
  for (double ignored : {0.0, -1.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(time_stretch(input, kRate, ignored, 1.0), input) << ignored;
  }
  for (double past_end : {1.0, 1.5, 1e300}) {
    EXPECT_TRUE(time_stretch(input, kRate, past_end, 2.0).empty()) << past_end;
  }
  // Cut first, then stretched.
  EXPECT_EQ(time_stretch(input, kRate, 0.5, 1.5), time_stretch(from(12000), kRate, 0, 1.5));
}

TEST(TimeStretch, SilenceStaysSilentAndHalvesAtDoubleSpeed) {
  const std::vector<std::int16_t> silence(kRate, 0);
  const auto out = time_stretch(silence, kRate, 0, 2.0);
  for (auto s : out) ASSERT_EQ(s, 0);
  // Every step drops one 60-sample period; the tail shorter than a window is kept.
  EXPECT_NEAR(static_cast<double>(out.size()), kRate / 2.0, 738);
}

TEST(BestPeriod, EmptyRangeAndSilence) {
  const std::vector<std::int16_t> silence(800, 0);
  const auto empty = best_period(silence.data(), silence.size(), 10, 5);
  EXPECT_EQ(empty.period, 10u);
  EXPECT_EQ(empty.best, 0u);
  EXPECT_EQ(empty.worst, 0u);
  EXPECT_EQ(best_period(silence.data(), silence.size(), 0, 0).best, 1u);  // p0 = 1 > hi: best 1 / 1

  const auto quiet = best_period(silence.data(), silence.size(), 60, 369);
  EXPECT_EQ(quiet.period, 60u);
  EXPECT_EQ(quiet.best, 0u);
  EXPECT_EQ(quiet.worst, 0u);
}

TEST(BestPeriod, FindsTheShortestExactPeriod) {
  std::vector<std::int16_t> x(1000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int16_t>((i % 73) * 300 - 10000);
  const auto match = best_period(x.data(), x.size(), 20, 300);  // 146 and 219 match as well
  EXPECT_EQ(match.period, 73u);
  EXPECT_EQ(match.best, 0u);
  EXPECT_GT(match.worst, 0u);
}

}  // namespace
