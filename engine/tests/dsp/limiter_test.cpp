#include "dsp/limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp_test_util.h"

namespace {

using namespace dsp_test;

struct LimiterDeleter {
  void operator()(KavrelLimiter* l) const { kavrel_limiter_destroy(l); }
};
using Limiter = std::unique_ptr<KavrelLimiter, LimiterDeleter>;
Limiter make_limiter(int true_peak, double capacity = 192000) {
  return Limiter(kavrel_limiter_create(true_peak, capacity));
}

// Runs a signal through in blocks of 256 frames.
void run(KavrelLimiter* lim, std::vector<float>& l, std::vector<float>* r) {
  for (size_t at = 0; at < l.size(); at += 256) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(256, l.size() - at));
    kavrel_limiter_process(lim, l.data() + at, r ? r->data() + at : nullptr, n);
  }
}

TEST(Limiter, QuietSignalPassesDelayedByTheLookahead) {
  struct {
    int true_peak;
    double rate;
    uint32_t lookahead;
  } cases[] = {{1, 48000, 129}, {0, 48000, 97}, {1, 44100, 121}, {0, 192000, 385}, {1, 4000, 49}};
  for (const auto& c : cases) {
    auto lim = make_limiter(c.true_peak);
    kavrel_limiter_prepare(lim.get(), 2, c.rate);
    ASSERT_EQ(kavrel_limiter_lookahead_frames(lim.get()), c.lookahead) << c.rate;
    // Below ceiling x threshold factor (about 0.966 / 2.8) nothing is touched.
    const auto in_l = sine(997, c.rate, 2000, 0.3), in_r = sine(1500, c.rate, 2000, -0.3);
    auto l = in_l, r = in_r;
    run(lim.get(), l, &r);
    for (size_t i = 0; i < l.size(); ++i) {
      const float want_l = i < c.lookahead ? 0.0f : in_l[i - c.lookahead];
      const float want_r = i < c.lookahead ? 0.0f : in_r[i - c.lookahead];
      ASSERT_EQ(l[i], want_l) << i;
      ASSERT_EQ(r[i], want_r) << i;
    }
    EXPECT_EQ(kavrel_limiter_take_gain_reduction_db(lim.get()), 0.0);
  }
}

TEST(Limiter, SingleFullScalePeakIsPulledDownAheadOfTime) {
  for (int tp : {0, 1}) {
    auto lim = make_limiter(tp);
    kavrel_limiter_set_ceiling_db(lim.get(), -1.0);
    const float ceiling = static_cast<float>(std::pow(10.0, -1.0 / 20.0));
    std::vector<float> l(4000, 0.1f);
    l[2000] = 1.0f;
    run(lim.get(), l, nullptr);
    const uint32_t la = kavrel_limiter_lookahead_frames(lim.get());
    const size_t out_at = 2000 + la;
    EXPECT_LE(abs_max(l), ceiling);
    EXPECT_LE(l[out_at], tp ? ceiling * 0.9885531f + 1e-6f : ceiling + 1e-6f);
    EXPECT_GT(l[out_at], 0.9f * ceiling);
    // The gain falls over the 2 ms (96 frames) before the peak, so the steady 0.1 shrinks
    // steadily there, and is untouched well before.
    EXPECT_FLOAT_EQ(l[out_at - 200], 0.1f);
    EXPECT_LT(l[out_at - 1], l[out_at - 48]);
    EXPECT_LT(l[out_at - 48], l[out_at - 90]);
    EXPECT_LT(kavrel_limiter_take_gain_reduction_db(lim.get()), -0.5);
    EXPECT_EQ(kavrel_limiter_take_gain_reduction_db(lim.get()), 0.0);
  }
}

TEST(Limiter, HotSignalNeverLetsATruePeakThroughTheCeiling) {
  // Loud material with strong inter-sample peaks: a quarter-rate sine sampled 45 degrees off its
  // crest, a near-Nyquist sine and noise bursts, driven 6 to 12 dB over full scale.
  const double rate = 48000;
  const size_t n = 48000;
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.6f);
  std::vector<float> l(n), r(n);
  const auto q = sine(12000, rate, n, 2.0, kPi / 4);
  const auto hi = sine(19000, rate, n, 1.5);
  const auto bass = sine(55, rate, n, 1.2);
  for (size_t i = 0; i < n; ++i) {
    const bool burst = (i / 4800) % 2 == 1;
    l[i] = q[i] + (burst ? noise(rng) * 3.0f : 0.0f);
    r[i] = bass[i] + hi[i] + (burst ? noise(rng) : 0.0f);
  }
  for (double ceiling_db : {-0.3, -1.0, -6.0}) {
    auto lim = make_limiter(1);
    kavrel_limiter_set_ceiling_db(lim.get(), ceiling_db);
    auto ol = l, orr = r;
    run(lim.get(), ol, &orr);
    const double ceiling = std::pow(10.0, ceiling_db / 20.0);
    EXPECT_LE(oversampled_peak_4x(ol), ceiling) << ceiling_db;
    EXPECT_LE(oversampled_peak_4x(orr), ceiling) << ceiling_db;
    // It limits rather than mutes: the output stays within a few dB of the ceiling.
    EXPECT_GT(abs_max(ol), 0.7 * ceiling);
  }
}

TEST(Limiter, CeilingIsLimitedAndNaNIgnored) {
  // Without true-peak detection a steady over-driven level settles at the ceiling itself.
  struct {
    double set_db;
    double want_linear;
  } cases[] = {{-30.0, 0.06309573444801933}, {3.0, 1.0}, {-6.0, 0.501187}, {0.0, 1.0}};
  for (const auto& c : cases) {
    auto lim = make_limiter(0);
    kavrel_limiter_set_ceiling_db(lim.get(), c.set_db);
    kavrel_limiter_set_ceiling_db(lim.get(), std::numeric_limits<double>::quiet_NaN());
    std::vector<float> l(48000, 2.0f);
    run(lim.get(), l, nullptr);
    EXPECT_NEAR(l.back(), c.want_linear, 1e-5) << c.set_db;
  }
}

TEST(Limiter, GainReductionReadsAndResets) {
  auto lim = make_limiter(1);
  std::vector<float> l(512, 0.01f);
  run(lim.get(), l, nullptr);
  EXPECT_EQ(kavrel_limiter_take_gain_reduction_db(lim.get()), 0.0);
  std::vector<float> huge(512, 1e30f);
  run(lim.get(), huge, nullptr);
  EXPECT_EQ(kavrel_limiter_take_gain_reduction_db(lim.get()), -120.0);
  EXPECT_EQ(kavrel_limiter_take_gain_reduction_db(lim.get()), 0.0);
}

TEST(Limiter, MonoNonFiniteAndNullArguments) {
  // A null right buffer means mono even when prepared for stereo.
  auto lim = make_limiter(1);
  std::vector<float> l = sine(440, 48000, 1024, 3.0);
  l[300] = std::numeric_limits<float>::quiet_NaN();
  l[301] = std::numeric_limits<float>::infinity();
  run(lim.get(), l, nullptr);
  for (float v : l) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 0.96605086f);

  // Prepared for one channel, the right buffer is neither read nor written.
  kavrel_limiter_prepare(lim.get(), 1, 48000);
  std::vector<float> ml(512, 0.5f), mr(512, 7.0f);
  kavrel_limiter_process(lim.get(), ml.data(), mr.data(), 512);
  for (float v : mr) ASSERT_EQ(v, 7.0f);

  kavrel_limiter_destroy(nullptr);
  kavrel_limiter_prepare(nullptr, 2, 48000);
  kavrel_limiter_set_ceiling_db(nullptr, -1);
  kavrel_limiter_process(nullptr, ml.data(), mr.data(), 512);
  kavrel_limiter_process(lim.get(), nullptr, mr.data(), 512);
  EXPECT_EQ(kavrel_limiter_lookahead_frames(nullptr), 0u);
  EXPECT_EQ(kavrel_limiter_take_gain_reduction_db(nullptr), 0.0);
}

TEST(Limiter, SettledSilenceLeavesBuffersUntouched) {
  auto lim = make_limiter(1);
  std::vector<float> l(256, 0.0f), r(256, 0.0f);
  kavrel_limiter_process(lim.get(), l.data(), r.data(), 256);
  for (float v : l) EXPECT_EQ(v, 0.0f);
  // After loud material the delayed tail still comes out of silent input blocks.
  std::vector<float> loud(64, 0.5f);
  kavrel_limiter_process(lim.get(), loud.data(), nullptr, 64);
  kavrel_limiter_process(lim.get(), l.data(), nullptr, 256);
  EXPECT_EQ(l[129 - 64], 0.5f);
}

}  // namespace
