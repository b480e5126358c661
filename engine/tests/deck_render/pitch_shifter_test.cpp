// The key-lock pitch shifter: bypass, fade-out, ratio limits, sweep speed, splice alignment and
// the pitch it produces, measured by an independent zero-crossing estimator.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/pitch_shifter.h"
#include "render_fixture.h"

namespace kavrel::engine {
namespace {

using dsp::RtPitchShifter;

// The fixed seed makes every run and every call with the same arguments yield identical samples,
// so a test can regenerate its input; a different seed gives unrelated material.
std::vector<float> noise(std::size_t n, unsigned seed = 3) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.8f, 0.8f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

std::vector<float> sine(double hz, std::size_t n, double rate = 48000.0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * i / rate));
  return v;
}

// Runs a mono signal (on both channels) through the shifter in 512-sample blocks.
std::vector<float> shift(RtPitchShifter& s, std::vector<float> x, double ratio) {
  // The right channel starts as a copy because process_block works in place on both; only the left
  // is returned. The shifter's state carries over between calls, so tests can chain them. The last
  // block may be short: 5000 samples end with one of 392.
  std::vector<float> r = x;
  for (std::size_t at = 0; at < x.size(); at += 512) {
    const std::size_t len = std::min<std::size_t>(512, x.size() - at);
    s.process_block(std::span<float>(x.data() + at, len), std::span<float>(r.data() + at, len), ratio);
  }
  return x;
}

TEST(PitchShifter, UnityRatioIsBitExactAndKeepsTheHistory) {
  RtPitchShifter s;
  const std::vector<float> in = noise(5000);
  const std::vector<float> out = shift(s, in, 1.0);
  EXPECT_EQ(out, in);
  // The history is a ring of 4096 samples that fills even in bypass. After 5000 samples the write
  // index is 904, the newest sample sits in slot 903, and slot 904 holds the oldest one left,
  // in[904].
  EXPECT_EQ(s.write_index(), 5000u % 4096u);
  EXPECT_EQ(s.history_left()[(5000 - 1) % 4096], in[4999]);
  EXPECT_EQ(s.history_left()[(5000 - 4096) % 4096], in[5000 - 4096]);
  EXPECT_EQ(s.wet(), 0.0f);
}

TEST(PitchShifter, LeavingARatioFadesOutOver128SamplesThenBypasses) {
  RtPitchShifter s;
  (void)shift(s, noise(20000), 1.06);
  ASSERT_FLOAT_EQ(s.wet(), 1.0f);
  // 127 samples at unity must leave some wet signal, and the single sample after them must bring
  // it to exactly zero, which pins the fade at 128. Bit-exact output is only expected from then
  // on.
  std::vector<float> a = noise(127, 5), b = a;
  s.process_block(a, b, 1.0);
  EXPECT_GT(s.wet(), 0.0f);
  std::vector<float> c = noise(1, 6), d = c;
  s.process_block(c, d, 1.0);
  EXPECT_EQ(s.wet(), 0.0f);
  const std::vector<float> in = noise(600, 7);
  EXPECT_EQ(shift(s, in, 1.0), in);
  EXPECT_EQ(s.ratio_state(), 1.0);
}

TEST(PitchShifter, RatiosOutsideTheOctaveAreClamped) {
  const std::vector<float> in = noise(12000);
  for (const auto& [asked, used] : {std::pair{3.0, 2.0}, std::pair{0.25, 0.5}}) {
    RtPitchShifter a, b;
    EXPECT_EQ(shift(a, in, asked), shift(b, in, used)) << asked;
  }
  RtPitchShifter nan_ratio;
  // A NaN ratio has to behave like unity and pass the input through unchanged.
  EXPECT_EQ(shift(nan_ratio, in, std::nan("")), in);
}

TEST(PitchShifter, HeadsSweepAtTheRatioDifference) {
  for (const auto& [ratio, period, tolerance] :
       {std::tuple{2.0, 1024.0, 2.0}, std::tuple{1.0595, 1024.0 / 0.0595, 60.0}}) {
    RtPitchShifter s;
    std::vector<double> wraps;
    // One-sample blocks let the phase be read after each sample, so a drop in it dates a wrap
    // exactly.
    std::vector<float> x(1), y(1);
    double last = 0;
    for (std::size_t i = 0; i < 100000; ++i) {
      x[0] = y[0] = static_cast<float>(std::sin(i * 0.01));
      s.process_block(x, y, ratio);
      if (s.phase() < last) wraps.push_back(static_cast<double>(i));
      last = s.phase();
    }
    ASSERT_GE(wraps.size(), 3u) << ratio;
    // The period is 1024 / (ratio - 1): 1024 samples at 2.0, about 17210 at 1.0595, so 100000
    // samples hold at least three wraps even in the slow case. Measuring the last two keeps the
    // start-up out.
    EXPECT_NEAR(wraps.back() - wraps[wraps.size() - 2], period, tolerance) << ratio;
  }
}

TEST(PitchShifter, ZeroLengthBlockLeavesTheStateAlone) {
  RtPitchShifter s;
  (void)shift(s, noise(3000), 1.3);
  const auto w = s.write_index();
  const double phase = s.phase(), ratio = s.ratio_state();
  // The ratio differs from the earlier 1.3 so that an empty block adopting it would show up.
  s.process_block({}, {}, 0.7);
  EXPECT_EQ(s.write_index(), w);
  EXPECT_EQ(s.phase(), phase);
  EXPECT_EQ(s.ratio_state(), ratio);
}

TEST(PitchShifter, SpliceOffsetAlignsThePeriod) {
  // A period of 96 samples: the head at 236 lines up with the one at 200 when moved by -36.
  RtPitchShifter s;
  (void)shift(s, sine(500.0, 4096), 1.0);
  // Moving by +60 would also align the period (296 - 200 = 96), but the shorter move is expected.
  EXPECT_EQ(s.best_phase_offset(236.0, 200.0), -36.0);
  EXPECT_EQ(s.best_phase_offset(200.0, 200.0), 0.0);
}

TEST(PitchShifter, ShiftsASineByTheRatio) {
  for (const double ratio : {1.0 / 1.06, std::exp2(1.0 / 12.0), 1.5, 0.75}) {
    RtPitchShifter s;
    std::vector<float> out = shift(s, sine(440.0, 96000), ratio);
    // Drops the first half second, so the start-up does not bias the mean frequency.
    out.erase(out.begin(), out.begin() + 24000);
    const double hz = testing::zero_crossing_hz(out, 48000.0);
    EXPECT_NEAR(testing::cents(hz, 440.0 * ratio), 0.0, 3.0) << ratio << " measured " << hz;
  }
}

}  // namespace
}  // namespace kavrel::engine
