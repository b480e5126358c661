// Master EQ and club maximizer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/master_eq.h"
#include "dsp/pro_fx.h"
#include "dsp_test_util.h"

namespace master_bus_test {

using namespace dsp_test;
using kavrel::engine::dsp::BiquadCoeffs;
using kavrel::engine::dsp::ClubMaximizer;

struct EqDeleter {
  void operator()(KavrelMasterEq* e) const { kavrel_master_eq_destroy(e); }
};
using Eq = std::unique_ptr<KavrelMasterEq, EqDeleter>;

// Uniform noise between -0.5 and 0.5. A fixed seed repeats the same signal on every run.
std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Takes the signal by value, so the caller's copy stays intact for comparison. Both channels get
// the same samples and the left one is returned. Filter memories stay in eq from one call to the
// next.
std::vector<float> run_eq(KavrelMasterEq* eq, std::vector<float> l) {
  auto r = l;
  kavrel_master_eq_process(eq, l.data(), r.data(), static_cast<uint32_t>(l.size()));
  return l;
}

// Measures the gain at one frequency as output peak over the input amplitude of 0.1, so a peak of
// 0.2 reads as about +6 dB. Preparing first clears what the previous tone left in the filters but
// keeps the band settings, so a test can set bands once and measure several tones.
double sine_gain_db(KavrelMasterEq* eq, double freq) {
  kavrel_master_eq_prepare(eq, 48000);
  const auto out = run_eq(eq, sine(freq, 48000, 48000, 0.1));
  return to_db(abs_max(out, 24000) / 0.1);
}

// The comparison is exact, so the equalizer has to skip its filters here; rounding in a filter
// pass could change samples. The cases show that an on value of 2 counts as off, and that a gain
// as small as 0.0000005 dB counts as flat.
TEST(MasterEq, OffOrFlatPassesFiniteInputUnchanged) {
  const auto in = noise(4096, 1);
  struct {
    uint8_t on;
    float low, mid, high;
  } cases[] = {{0, 6, -6, 9}, {2, 6, -6, 9}, {1, 0, 0, 0}, {1, 0.0000005f, 0, 0}};
  for (const auto& c : cases) {
    Eq eq(kavrel_master_eq_create(48000));
    kavrel_master_eq_set_bands(eq.get(), c.on, c.low, c.mid, c.high);
    EXPECT_EQ(run_eq(eq.get(), in), in) << int(c.on);
  }
}

TEST(MasterEq, BandsBoostAndCutWithinTheirLimits) {
  Eq eq(kavrel_master_eq_create(48000));
  kavrel_master_eq_set_bands(eq.get(), 1, -40, 0, 0);  // acts as -24
  // Shelves get a tolerance of 0.5 dB because they approach their full gain towards the end of the
  // spectrum, while the mid band reaches its gain exactly at its centre and is held to 0.05 dB.
  EXPECT_NEAR(sine_gain_db(eq.get(), 20), -24.0, 0.5);
  EXPECT_NEAR(sine_gain_db(eq.get(), 5000), 0.0, 0.1);
  kavrel_master_eq_set_bands(eq.get(), 1, 0, 6, 0);
  EXPECT_NEAR(sine_gain_db(eq.get(), 1000), 6.0, 0.05);
  kavrel_master_eq_set_bands(eq.get(), 1, 0, 0, 20);  // acts as +12
  EXPECT_NEAR(sine_gain_db(eq.get(), 20000), 12.0, 0.5);
  EXPECT_NEAR(sine_gain_db(eq.get(), 100), 0.0, 0.1);
  // A NaN gain is 0 dB.
  kavrel_master_eq_set_bands(eq.get(), 1, std::nanf(""), std::nanf(""), std::nanf(""));
  // These are the coefficients of a plain pass-through. A shelf designed for 0 dB would also have
  // b0 = 1 but in general a nonzero b1, so this tells the two apart.
  EXPECT_EQ(eq->low.b0, 1.0);
  EXPECT_EQ(eq->high.b1, 0.0);
}

// A rate of 4000 is raised to 8000, so both cases must give the same design. The high shelf's
// corner is then 3960 Hz, 0.495 of the rate and just under the 4000 Hz Nyquist limit.
TEST(MasterEq, RateLimitsTheDesigns) {
  const double q = std::sqrt(0.5);
  for (double rate : {8000.0, 4000.0}) {
    Eq eq(kavrel_master_eq_create(rate));
    EXPECT_EQ(eq->rate, 8000.0);
    kavrel_master_eq_set_bands(eq.get(), 1, 3, 3, 3);
    const auto want = BiquadCoeffs::make_high_shelf(3960, 8000, 3, q);
    EXPECT_DOUBLE_EQ(eq->high.b0, want.b0);
    EXPECT_DOUBLE_EQ(eq->high.a2, want.a2);
  }
}

TEST(MasterEq, PrepareClearsMemoriesButBandChangesKeepThem) {
  Eq eq(kavrel_master_eq_create(48000));
  kavrel_master_eq_set_bands(eq.get(), 1, 6, 6, 6);
  run_eq(eq.get(), noise(512, 2));
  kavrel_master_eq_set_bands(eq.get(), 1, 3, 3, 3);
  // Clearing the memories on a band change would make the sound jump while music plays, so they
  // must still hold the noise here.
  EXPECT_NE(eq->low.z1[0], 0.0);
  kavrel_master_eq_prepare(eq.get(), 48000);
  EXPECT_EQ(eq->low.z1[0], 0.0);
  EXPECT_EQ(eq->mid.z2[1], 0.0);
  EXPECT_EQ(eq->low_db, 3.0f);  // settings survive preparation

  float x = 1.0f;
  kavrel_master_eq_destroy(nullptr);
  kavrel_master_eq_prepare(nullptr, 48000);
  kavrel_master_eq_set_bands(nullptr, 1, 0, 0, 0);
  kavrel_master_eq_process(nullptr, &x, &x, 1);
  // The bands are still at 3 dB, so x would move off 1.0 if the left channel were processed
  // despite the missing right one.
  kavrel_master_eq_process(eq.get(), &x, nullptr, 1);
  EXPECT_EQ(x, 1.0f);
}

// Runs the same signal in both channels and returns the left. The maximizer's gain carries over to
// the next call, so the order of calls on one object matters.
std::vector<float> maximize(ClubMaximizer& m, std::vector<float> l,
                            std::vector<float>* r_out = nullptr) {
  auto r = l;
  m.process_in_place(l, r, 48000);
  if (r_out) *r_out = r;
  return l;
}

TEST(ClubMaximizer, HoldsTheCeilingWithDefaults) {
  ClubMaximizer m;
  m.apply_settings(1, 2.0f, 0.25f);
  // 2 dB of drive lifts the peak of 1.0 to about 1.26, well over the ceiling, so gain reduction
  // has to act.
  const auto out = maximize(m, sine(100, 48000, 4800, 1.0));
  EXPECT_FLOAT_EQ(abs_max(out), 0.966f);
  EXPECT_LT(m.gain_reduction_db, 0.0f);
}

TEST(ClubMaximizer, DriveSaturationAndCeiling) {
  ClubMaximizer m;
  m.apply_settings(1, 12.0f, 0.0f);  // mix 0: no saturation
  const auto in = sine(100, 48000, 4800, 0.1);
  const auto out = maximize(m, in);
  // 12 dB is a factor of about 3.98, so the 0.1 sine peaks near 0.4. That is below the ceiling,
  // and the output must be the driven input with no gain reduction.
  const float drive = std::pow(10.0f, 12.0f / 20.0f);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(out[i], in[i] * drive);
  EXPECT_EQ(m.gain_reduction_db, 0.0f);

  m.apply_settings(1, 12.0f, 1.0f);  // full saturation bends the same peaks
  const auto sat = maximize(m, in);
  EXPECT_LT(abs_max(sat), abs_max(out));

  m.apply_settings(1, 12.0f, 0.0005f);  // a mix at most 0.001 does not saturate
  // Starts from the same gain as the first pass, since the comparison with its output is exact.
  m.gain = 1.0f;
  EXPECT_EQ(maximize(m, in), out);
}

TEST(ClubMaximizer, SuddenPeakDropsGainAtOnceAndReleasesOver65ms) {
  ClubMaximizer m;
  m.apply_settings(1, 0.0f, 0.0f);
  // One peak followed by 3120 quiet frames, which is 65 ms at 48 kHz. The peak of 2.0 needs a gain
  // of 0.966 / 2 = 0.483 at its own sample, as there is no delay to prepare for it.
  std::vector<float> block(3121, 0.01f);
  block[0] = 2.0f;
  const auto out = maximize(m, block);
  EXPECT_FLOAT_EQ(out[0], 0.966f);
  EXPECT_NEAR(m.gain_reduction_db, to_db(0.966 / 2.0), 1e-4);
  // One time constant (3120 frames at 48 kHz) later the gain has recovered 63 %.
  const double g = out[3120] / 0.01;
  EXPECT_NEAR(g, 1.0 + (0.483 - 1.0) * std::exp(-1.0), 0.002);
}

TEST(ClubMaximizer, SettingsNonFiniteSamplesAndLengths) {
  ClubMaximizer m;
  m.apply_settings(1, 20.0f, std::nanf(""));
  EXPECT_EQ(m.drive_db, 12.0f);
  EXPECT_EQ(m.mix, 0.25f);
  // An on value of 2 disables it, the NaN drive leaves the 12 dB set before, and a mix of 3 is
  // limited to 1.
  m.apply_settings(2, std::nanf(""), 3.0f);
  EXPECT_FALSE(m.enabled);
  EXPECT_EQ(m.drive_db, 12.0f);
  EXPECT_EQ(m.mix, 1.0f);
  std::vector<float> l = {0.5f}, r = {0.5f};
  EXPECT_EQ(m.process_in_place(l, r, 48000), 0.0f);  // off: untouched
  EXPECT_EQ(l[0], 0.5f);

  m.apply_settings(1, 0.0f, 0.0f);
  // The lengths differ on purpose: only the first two frames exist in both channels. The infinity
  // in b must become zero before it can affect the gain, or a[1] would not come out as exactly
  // 0.25.
  std::vector<float> a = {std::nanf(""), 0.25f, 0.5f},
                     b = {0.1f, std::numeric_limits<float>::infinity()};
  m.process_in_place(a, b, 48000);
  EXPECT_EQ(a[0], 0.0f);
  EXPECT_EQ(b[1], 0.0f);
  EXPECT_EQ(a[1], 0.25f);
  EXPECT_EQ(a[2], 0.5f);  // beyond the common prefix
}

}  // namespace master_bus_test
