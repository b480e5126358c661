/*
 * Checks the biquad designs and the stereo processing path against independent maths. Frequency
 * responses are measured by sending an impulse through a section and are compared with analog
 * formulas evaluated at the same frequency. Other tests compare coefficients directly, either with
 * a design made at the limit an argument should be held to or with published K-weighting values.
 * The rest feed non-finite samples, overflowing values, planted state and null pointers through
 * the C interface. Sections keep state between process calls, so a reset has to come before any
 * measurement that must start from silence.
 */
#include "dsp/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using kavrel::engine::dsp::BiquadCoeffs;
using kavrel::engine::dsp::identity_section;
using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// Sections come from the C create function, so they must go back through its destroy function and
// not through delete.
struct SectionDeleter {
  void operator()(KavrelBiquad* s) const { kavrel_biquad_destroy(s); }
};
using Section = std::unique_ptr<KavrelBiquad, SectionDeleter>;
Section make_section() { return Section(kavrel_biquad_create()); }

// Magnitude (dB) at `freq` of the section's impulse response, run through the processing path.
double measured_db(KavrelBiquad* s, double freq, double rate) {
  // 65536 samples last about 1.4 s at 48 kHz, long enough for the responses tested here to die
  // away. A shorter run would cut off the tail of low-cutoff filters and shift the result.
  constexpr uint32_t n = 1u << 16;
  std::vector<float> l(n, 0.0f), r(n, 0.0f);
  l[0] = r[0] = 1.0f;
  // One section is measured at many frequencies in turn. The reset drops what the last run left
  // behind but keeps the coefficients, which the caller sets once.
  kavrel_biquad_reset(s);
  kavrel_biquad_process_stereo(s, l.data(), r.data(), n);
  cd acc = 0.0;
  // This is a Fourier sum at one exact frequency, so probes needn't fall on FFT bins. Just the
  // left channel is measured.
  for (uint32_t i = 0; i < n; ++i)
    acc += double(l[i]) * std::polar(1.0, -2.0 * kPi * freq * i / rate);
  return 20.0 * std::log10(std::abs(acc));
}

// The cookbook's analog prototypes, evaluated through the pre-warped bilinear mapping
// s = j tan(w/2) / tan(w0/2).
enum class Shape { kLowpass, kHighpass, kPeaking, kLowShelf, kHighShelf };

// Computes the expected gain without using the code under test. For kPeaking, q_or_bw is a
// bandwidth in octaves; for the other shapes it is Q. The low-pass and high-pass formulas ignore
// gain_db.
double reference_db(Shape shape, double f0, double rate, double q_or_bw, double gain_db,
                    double freq) {
  const double w0 = 2 * kPi * f0 / rate;
  // At freq = f0 the two tangents cancel and s = j. The low-pass then gives |h| = q, so a Q of
  // 0.7071 reads -3.01 dB at the cutoff.
  const cd s(0.0, std::tan(kPi * freq / rate) / std::tan(w0 / 2));
  // a is the square root of the linear gain. A 6 dB peak has a = 1.413, and at its centre h =
  // (a/q) / (1/(a*q)) = a * a = 1.995, which is 6 dB again.
  const double a = std::pow(10.0, gain_db / 40.0);
  double q = q_or_bw;
  cd h;
  switch (shape) {
    case Shape::kLowpass:
      h = 1.0 / (s * s + s / q + 1.0);
      break;
    case Shape::kHighpass:
      h = s * s / (s * s + s / q + 1.0);
      break;
    case Shape::kPeaking:
      // Bandwidth in octaves between the -3 dB (midpoint gain) frequencies of the digital filter.
      q = 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0 * q_or_bw * w0 / std::sin(w0)));
      h = (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0);
      break;
    case Shape::kLowShelf:
      // At s = 0 this is a * a, the full shelf gain; for large s it tends to a / a = 1, or 0 dB.
      h = a * (s * s + (std::sqrt(a) / q) * s + a) / (a * s * s + (std::sqrt(a) / q) * s + 1.0);
      break;
    case Shape::kHighShelf:
      // The low shelf mirrored: 0 dB at s = 0 and the full gain for large s.
      h = a * (a * s * s + (std::sqrt(a) / q) * s + 1.0) / (s * s + (std::sqrt(a) / q) * s + a);
      break;
  }
  return 20.0 * std::log10(std::abs(h));
}

struct ResponseCase {
  Shape shape;
  double f0, rate, q_or_bw, gain_db;
};

TEST(Biquad, MagnitudeResponsesMatchCookbookPrototypes) {
  const ResponseCase cases[] = {
      {Shape::kLowpass, 1000, 48000, 0.7071, 0},    {Shape::kLowpass, 120, 44100, 0.7071, 0},
      {Shape::kLowpass, 8000, 96000, 2.5, 0},       {Shape::kHighpass, 300, 48000, 0.7071, 0},
      {Shape::kHighpass, 5000, 44100, 0.5, 0},      {Shape::kPeaking, 1000, 48000, 2.0, 6},
      {Shape::kPeaking, 1000, 48000, 1.0, -12},     {Shape::kPeaking, 12000, 44100, 0.3, 9},
      {Shape::kLowShelf, 220, 48000, 0.7071, 6},    {Shape::kLowShelf, 100, 48000, 0.7071, -24},
      {Shape::kHighShelf, 2800, 48000, 0.7071, -9}, {Shape::kHighShelf, 8000, 44100, 1.2, 12},
  };
  // All probes lie below 22050 Hz, half the lowest rate used, so the tangent mapping stays on its
  // first branch.
  const double probes[] = {20, 60, 100, 220, 500, 1000, 2000, 2800, 5000, 8000, 12000, 18000};
  for (const auto& c : cases) {
    auto s = make_section();
    switch (c.shape) {
      case Shape::kLowpass:
        kavrel_biquad_set_lowpass(s.get(), c.f0, c.rate, c.q_or_bw);
        break;
      case Shape::kHighpass:
        kavrel_biquad_set_highpass(s.get(), c.f0, c.rate, c.q_or_bw);
        break;
      case Shape::kPeaking:
        kavrel_biquad_set_peaking(s.get(), c.f0, c.rate, c.q_or_bw, c.gain_db);
        break;
      case Shape::kLowShelf:
        // The shelf setters take gain before Q, whereas the peaking setter takes bandwidth before
        // gain. All are plain numbers, so a swap would compile unnoticed.
        kavrel_biquad_set_low_shelf(s.get(), c.f0, c.rate, c.gain_db, c.q_or_bw);
        break;
      case Shape::kHighShelf:
        kavrel_biquad_set_high_shelf(s.get(), c.f0, c.rate, c.gain_db, c.q_or_bw);
        break;
    }
    for (double f : probes) {
      const double want = reference_db(c.shape, c.f0, c.rate, c.q_or_bw, c.gain_db, f);
      // For example, the 120 Hz low-pass at 44.1 kHz is near -104 dB at 18 kHz, where rounding
      // noise would decide the comparison.
      if (want < -80) continue;  // below float resolution of the measured impulse response
      EXPECT_NEAR(measured_db(s.get(), f, c.rate), want, 0.02)
          << "shape " << int(c.shape) << " f0 " << c.f0 << " rate " << c.rate << " at " << f;
    }
  }
}

// Allows a few units in the last place, so two designs must agree almost bit for bit. A NaN on
// either side fails.
void expect_same(const BiquadCoeffs& a, const BiquadCoeffs& b, const char* what) {
  EXPECT_DOUBLE_EQ(a.b0, b.b0) << what;
  EXPECT_DOUBLE_EQ(a.b1, b.b1) << what;
  EXPECT_DOUBLE_EQ(a.b2, b.b2) << what;
  EXPECT_DOUBLE_EQ(a.a1, b.a1) << what;
  EXPECT_DOUBLE_EQ(a.a2, b.a2) << what;
}

// Each row pairs an out-of-range argument with the value that must replace it. The cutoff ceiling
// is 0.495 of the rate: 30000 Hz at 48 kHz becomes 23760. A NaN cutoff or rate falls to its lower
// limit, while a NaN gain gives the identity.
TEST(Biquad, DesignArgumentsAreConditioned) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const BiquadCoeffs id = BiquadCoeffs::identity();
  // The rate floor row also fixes an order: 500 must be raised to 1000 before the cutoff is
  // limited. Limited against 500 first, 300 Hz would drop to 247.5.
  struct {
    BiquadCoeffs got, want;
    const char* what;
  } cases[] = {
      {BiquadCoeffs::make_low_shelf(100, 48000, 0.0, 0.7), id, "0 dB shelf"},
      {BiquadCoeffs::make_high_shelf(100, 48000, 0.0000009, 0.7), id, "tiny shelf gain"},
      {BiquadCoeffs::make_peaking(1000, 48000, 1, -0.0000009), id, "tiny peak gain"},
      {BiquadCoeffs::make_peaking(1000, 48000, 1, nan), id, "NaN gain"},
      {BiquadCoeffs::make_low_shelf(100, 48000, -200, 0.7),
       BiquadCoeffs::make_low_shelf(100, 48000, -96, 0.7), "gain floor"},
      {BiquadCoeffs::make_peaking(1000, 48000, 1, 60),
       BiquadCoeffs::make_peaking(1000, 48000, 1, 48), "gain ceiling"},
      {BiquadCoeffs::make_lowpass(0.5, 48000, 0.7), BiquadCoeffs::make_lowpass(1, 48000, 0.7),
       "cutoff floor"},
      {BiquadCoeffs::make_lowpass(nan, 48000, 0.7), BiquadCoeffs::make_lowpass(1, 48000, 0.7),
       "NaN cutoff"},
      {BiquadCoeffs::make_highpass(30000, 48000, 0.7),
       BiquadCoeffs::make_highpass(23760, 48000, 0.7), "cutoff ceiling"},
      {BiquadCoeffs::make_lowpass(300, 500, 0.7), BiquadCoeffs::make_lowpass(300, 1000, 0.7),
       "rate floor"},
      {BiquadCoeffs::make_highpass(300, 48000, 0), BiquadCoeffs::make_highpass(300, 48000, 0.0001),
       "Q floor"},
      {BiquadCoeffs::make_peaking(1000, 48000, 0, 6),
       BiquadCoeffs::make_peaking(1000, 48000, 0.05, 6), "bandwidth floor"},
      {BiquadCoeffs::make_bs1770_hpf(nan), BiquadCoeffs::make_bs1770_hpf(1000), "NaN K rate"},
  };
  for (const auto& c : cases) expect_same(c.got, c.want, c.what);

  // The C setters use the same designs.
  auto s = make_section();
  kavrel_biquad_set_low_shelf(s.get(), 220, 48000, 4, 0.7071);
  const BiquadCoeffs ls = BiquadCoeffs::make_low_shelf(220, 48000, 4, 0.7071);
  expect_same({s->b0, s->b1, s->b2, s->a1, s->a2}, ls, "setter");
}

TEST(Biquad, KWeightingMatchesPublishedCoefficientsAt48k) {
  const BiquadCoeffs shelf = BiquadCoeffs::make_bs1770_shelf(48000);
  EXPECT_NEAR(shelf.b0, 1.53512485958697, 1e-9);
  EXPECT_NEAR(shelf.b1, -2.69169618940638, 1e-9);
  EXPECT_NEAR(shelf.b2, 1.19839281085285, 1e-9);
  EXPECT_NEAR(shelf.a1, -1.69065929318241, 1e-9);
  EXPECT_NEAR(shelf.a2, 0.73248077421585, 1e-9);
  const BiquadCoeffs hpf = BiquadCoeffs::make_bs1770_hpf(48000);
  EXPECT_NEAR(hpf.a1, -1.99004745483398, 1e-9);
  EXPECT_NEAR(hpf.a2, 0.99007225036621, 1e-9);
  // Published numerator 1, -2, 1, here divided by a0: unity gain at Nyquist.
  EXPECT_NEAR(hpf.b1, -2.0 * hpf.b0, 1e-15);
  EXPECT_NEAR(hpf.b2, hpf.b0, 1e-15);
  // At Nyquist z is -1, so the odd terms change sign. The gain of 1 follows from b0 = (1 - a1 +
  // a2) / 4, about 0.99503.
  EXPECT_NEAR((hpf.b0 - hpf.b1 + hpf.b2) / (1.0 - hpf.a1 + hpf.a2), 1.0, 1e-12);
  // The published chain gives +0.691 dB at 997 Hz; the scaled numerator lowers that by 1/a0.
  auto a = make_section(), b = make_section();
  kavrel_biquad_set_bs1770_shelf(a.get(), 48000);
  kavrel_biquad_set_bs1770_hpf(b.get(), 48000);
  // Filters in series multiply their magnitudes, so the decibels add. The scaling costs about
  // 0.043 dB, leaving roughly 0.648 dB.
  EXPECT_NEAR(measured_db(a.get(), 997, 48000) + measured_db(b.get(), 997, 48000),
              0.691 + 20.0 * std::log10(hpf.b0), 0.002);
}

TEST(Biquad, NewSectionIsIdentityAndResetRestartsFromSilence) {
  auto s = make_section();
  // Very small and very large samples are included because an identity section must return every
  // one exactly.
  std::vector<float> l = {0.5f, -1.0f, 3.0f, 1e-30f}, r = {-0.25f, 0.0f, 1e30f, -2.0f};
  const auto l0 = l, r0 = r;
  kavrel_biquad_process_stereo(s.get(), l.data(), r.data(), 4);
  EXPECT_EQ(l, l0);
  EXPECT_EQ(r, r0);

  kavrel_biquad_set_lowpass(s.get(), 500, 48000, 0.7071);
  std::vector<float> ones(64, 1.0f), ones_r(64, 1.0f);
  kavrel_biquad_process_stereo(s.get(), ones.data(), ones_r.data(), 64);
  kavrel_biquad_reset(s.get());
  kavrel_biquad_set_highpass(s.get(), 500, 48000, 0.7071);
  std::vector<float> zl(16, 0.0f), zr(16, 0.0f);
  // With zero input, any non-zero output could come only from state that survived the reset.
  kavrel_biquad_process_stereo(s.get(), zl.data(), zr.data(), 16);
  for (float v : zl) EXPECT_EQ(v, 0.0f);
}

// A recursive filter feeds its output back, so one NaN kept in its state would spoil every later
// sample.
TEST(Biquad, NonFiniteSamplesAndOverflowNeverLatch) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto s = make_section();
  kavrel_biquad_set_lowpass(s.get(), 1000, 48000, 0.7071);
  // The last frame is plain zero on both channels and must come out as zero, which shows that the
  // bad frames before it left nothing behind.
  float l[3] = {nan, inf, 0.0f}, r[3] = {-inf, 0.0f, 0.0f};
  kavrel_biquad_process_stereo(s.get(), l, r, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l[i], 0.0f);
    EXPECT_EQ(r[i], 0.0f);
  }

  // A left output that overflows 64 bits writes 0 there, keeps the right output and clears
  // both channels' state.
  s->b0 = 1e300;
  // The right channel gets zero input, so its expected 0.125 can come only from this planted
  // value. The left product, 1e300 * 1e10, exceeds the double range of about 1.8e308.
  s->z1[1] = 0.125;
  float bl[2] = {1e10f, 0.0f}, br[2] = {0.0f, 0.0f};
  kavrel_biquad_process_stereo(s.get(), bl, br, 1);
  EXPECT_EQ(bl[0], 0.0f);
  EXPECT_FLOAT_EQ(br[0], 0.125f);
  EXPECT_EQ(s->z1[0], 0.0);
  EXPECT_EQ(s->z1[1], 0.0);
  EXPECT_EQ(s->z2[1], 0.0);

  // An output that only overflows when narrowed to float is written as 0.
  kavrel_biquad_reset(s.get());
  // With the other coefficients zero this is a plain gain. 1e30 becomes 1e40, which fits a double
  // but not a float, whose limit is about 3.4e38.
  s->b0 = 1e10;
  s->b1 = s->b2 = s->a1 = s->a2 = 0.0;
  float nl[1] = {1e30f}, nr[1] = {1.0f};
  kavrel_biquad_process_stereo(s.get(), nl, nr, 1);
  EXPECT_EQ(nl[0], 0.0f);
  EXPECT_FLOAT_EQ(nr[0], 1e10f);

  // Non-finite state on entry counts as 0.
  identity_section(*s);
  // Were the NaN used, the identity section would return NaN instead of the exact 0.25 input.
  s->z1[0] = std::numeric_limits<double>::quiet_NaN();
  float el[1] = {0.25f}, er[1] = {0.25f};
  kavrel_biquad_process_stereo(s.get(), el, er, 1);
  EXPECT_EQ(el[0], 0.25f);
}

TEST(Biquad, NullArgumentsAreIgnored) {
  float buf[2] = {1.0f, 2.0f};
  kavrel_biquad_destroy(nullptr);
  kavrel_biquad_reset(nullptr);
  kavrel_biquad_set_lowpass(nullptr, 100, 48000, 1);
  kavrel_biquad_set_bs1770_shelf(nullptr, 48000);
  kavrel_biquad_process_stereo(nullptr, buf, buf, 2);
  auto s = make_section();
  // A real low-pass is set so that any frame processed by mistake would change buf or leave state
  // behind; an identity section would hide it.
  kavrel_biquad_set_lowpass(s.get(), 100, 48000, 1);
  kavrel_biquad_process_stereo(s.get(), buf, nullptr, 2);
  kavrel_biquad_process_stereo(s.get(), nullptr, buf, 2);
  kavrel_biquad_process_stereo(s.get(), buf, buf + 1, 0);
  EXPECT_EQ(buf[0], 1.0f);
  EXPECT_EQ(buf[1], 2.0f);
  EXPECT_EQ(s->z1[0], 0.0);
}

}  // namespace
