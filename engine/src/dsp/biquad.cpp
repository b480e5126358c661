/*
 * Designs second-order filter coefficients and runs stereo sections over float blocks in place. A
 * design first brings the rate, frequency, Q and gain it uses into workable ranges, then computes
 * the coefficients already divided by a0. The C setters store that result in a section without
 * touching its delay state, so a filter can be retuned between blocks while it runs. process_block
 * carries the delay state from one block to the next.
 */
#include "dsp/biquad.h"

#include <algorithm>
#include <cstdlib>
#include <numbers>
#include "core/numeric.h"
#include "dsp/silent_blocks.h"

namespace kavrel::engine::dsp {
namespace {


// The floor is above zero because the designs divide by the result: a rate of 0 or -5 becomes
// 1000.
double condition_rate(double rate) { return std::max(finite_or_zero(rate), 1000.0); }

// Angular frequency of a design frequency: at least 1 Hz, at most 0.495 times the rate.
double condition_w(double freq, double rate) {
  double f = finite_or_zero(freq);
  if (f < 1.0) {
    f = 1.0;
  } else {
    // The cap keeps w at or below 0.99 pi, so sin(w) stays positive: 30000 Hz at a rate of 48000
    // becomes 23760 Hz. The 1 Hz floor needs no cap, since the rate is at least 1000.
    f = std::min(f, 0.495 * rate);
  }
  return 2.0 * kPi * f / rate;
}

// Q ends up as a divisor in alpha, so zero and negative values are raised to a small positive one.
double condition_q(double q) { return std::max(finite_or_zero(q), 0.0001); }

// Gain in dB, limited to -96..+48; false when it is too small to matter (identity).
bool condition_gain(double gain_db, double& out) {
  // The limited value is stored even when the answer is false; callers then return the identity
  // and ignore it.
  out = std::clamp(finite_or_zero(gain_db), -96.0, 48.0);
  return std::fabs(out) >= 0.000001;
}

BiquadCoeffs normalise(double b0, double b1, double b2, double a0, double a1, double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Both kinds share the denominator and differ only in the numerator. The low-pass numerator sums
// to 2 - 2c, the same as the denominator, so DC passes at gain 1; the high-pass numerator sums to
// 0, so DC is removed.
BiquadCoeffs make_pass(bool high, double freq, double sample_rate, double q) {
  const double rate = condition_rate(sample_rate);
  const double w = condition_w(freq, rate);
  const double alpha = std::sin(w) / (2.0 * condition_q(q));
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha;
  if (high) {
    return normalise((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, a0, -2.0 * c, 1.0 - alpha);
  }
  return normalise((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, a0, -2.0 * c, 1.0 - alpha);
}

BiquadCoeffs make_shelf(bool high, double freq, double sample_rate, double gain_db, double q) {
  double gain = 0.0;
  if (!condition_gain(gain_db, gain)) return BiquadCoeffs::identity();
  const double rate = condition_rate(sample_rate);
  const double w = condition_w(freq, rate);
  const double alpha = std::sin(w) / (2.0 * condition_q(q));
  const double c = std::cos(w);
  // Half the gain in dB goes into a, because the shelf plateau is a squared: 12 dB gives a of
  // about 1.995 and a plateau of about 3.98.
  const double a = std::pow(10.0, gain / 40.0);
  const double s = 2.0 * std::sqrt(a) * alpha;
  if (high) {
    // The high shelf is the low shelf below mirrored in frequency: c flips its sign, and so do b1
    // and a1 as a whole.
    return normalise(a * ((a + 1) + (a - 1) * c + s), -2.0 * a * ((a - 1) + (a + 1) * c),
                     a * ((a + 1) + (a - 1) * c - s), (a + 1) - (a - 1) * c + s,
                     2.0 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - s);
  }
  return normalise(a * ((a + 1) - (a - 1) * c + s), 2.0 * a * ((a - 1) - (a + 1) * c),
                   a * ((a + 1) - (a - 1) * c - s), (a + 1) + (a - 1) * c + s,
                   -2.0 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - s);
}

// Rate-independent parameters of the two K-weighting stages. F0 and Q set the denominator of their
// stage; Vh and Vb scale the numerator of the shelf.
constexpr double kKShelfF0 = 1681.974450955533;
constexpr double kKShelfQ = 0.7071752369554196;
constexpr double kKShelfVh = 1.5848647011308556;
constexpr double kKShelfVb = 1.2587209302325617;
constexpr double kKHpfF0 = 38.13547087602444;
constexpr double kKHpfQ = 0.5003270373238773;

}  // namespace

BiquadCoeffs BiquadCoeffs::make_lowpass(double cutoff_hz, double sample_rate, double q) {
  return make_pass(false, cutoff_hz, sample_rate, q);
}

BiquadCoeffs BiquadCoeffs::make_highpass(double cutoff_hz, double sample_rate, double q) {
  return make_pass(true, cutoff_hz, sample_rate, q);
}

BiquadCoeffs BiquadCoeffs::make_peaking(double centre_hz, double sample_rate, double bandwidth_oct,
                                        double gain_db) {
  double gain = 0.0;
  if (!condition_gain(gain_db, gain)) return identity();
  const double rate = condition_rate(sample_rate);
  const double w = condition_w(centre_hz, rate);
  // A bandwidth of 0 would make alpha 0 and the numerator equal to the denominator, which cancels
  // the gain altogether.
  const double bw = std::max(finite_or_zero(bandwidth_oct), 0.05);
  const double sw = std::sin(w);
  // The factor w / sin(w) makes up for the squeezing of high frequencies by the bilinear
  // transform. 1000 Hz at 48000 with one octave gives w = 0.1309 and alpha of about 0.0463.
  const double alpha = sw * std::sinh(std::numbers::ln2 / 2.0 * bw * w / std::max(sw, 0.000001));
  const double c = std::cos(w);
  const double a = std::pow(10.0, gain / 40.0);
  // The gain at the centre is a squared, the full gain_db. Negating gain_db swaps numerator and
  // denominator, so a cut exactly inverts the matching boost.
  return normalise(1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c,
                   1.0 - alpha / a);
}

BiquadCoeffs BiquadCoeffs::make_low_shelf(double corner_hz, double sample_rate, double gain_db,
                                          double q) {
  return make_shelf(false, corner_hz, sample_rate, gain_db, q);
}

BiquadCoeffs BiquadCoeffs::make_high_shelf(double corner_hz, double sample_rate, double gain_db,
                                           double q) {
  return make_shelf(true, corner_hz, sample_rate, gain_db, q);
}

BiquadCoeffs BiquadCoeffs::make_bs1770_shelf(double sample_rate) {
  const double rate = condition_rate(sample_rate);
  // The tangent pre-warps the corner so that it lands on F0 at this rate. The result has gain 1 at
  // DC and Vh, about 4 dB, at half the rate.
  const double k = std::tan(kPi * kKShelfF0 / rate);
  const double kq = k / kKShelfQ;
  const double a0 = 1.0 + kq + k * k;
  return {(kKShelfVh + kKShelfVb * kq + k * k) / a0, 2.0 * (k * k - kKShelfVh) / a0,
          (kKShelfVh - kKShelfVb * kq + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
          (1.0 - kq + k * k) / a0};
}

BiquadCoeffs BiquadCoeffs::make_bs1770_hpf(double sample_rate) {
  const double rate = condition_rate(sample_rate);
  const double k = std::tan(kPi * kKHpfF0 / rate);
  const double kq = k / kKHpfQ;
  const double a0 = 1.0 + kq + k * k;
  // The numerator 1, -2, 1 sums to 0, so DC is blocked, while the gain at half the rate is 1.
  return {1.0 / a0, -2.0 / a0, 1.0 / a0, 2.0 * (k * k - 1.0) / a0, (1.0 - kq + k * k) / a0};
}

void process_block(KavrelBiquad& s, float* left, float* right, uint32_t frames) {
  // Silence through a section at rest stays silence and leaves it at rest.
  if (silent_block_shortcuts() && s.z1[0] == 0.0 && s.z1[1] == 0.0 && s.z2[0] == 0.0 && s.z2[1] == 0.0 &&
      std::all_of(left, left + frames, [](float v) { return v == 0.0f; }) &&
      std::all_of(right, right + frames, [](float v) { return v == 0.0f; }))
    return;
  KavrelBiquad local = s;
  for (int ch = 0; ch < 2; ++ch) {
    // A non-finite state is zeroed for its own channel here; left in, it would make process_frame
    // clear both channels.
    local.z1[ch] = finite_or_zero(local.z1[ch]);
    local.z2[ch] = finite_or_zero(local.z2[ch]);
  }
  for (uint32_t i = 0; i < frames; ++i) {
    double l = finite_or_zero(left[i]);
    double r = finite_or_zero(right[i]);
    process_frame(local, l, r);
    // A finite double can still overflow when narrowed to float, so the check is repeated on the
    // float.
    left[i] = finite_or_zero(static_cast<float>(l));
    right[i] = finite_or_zero(static_cast<float>(r));
  }
  for (int ch = 0; ch < 2; ++ch) {
    // process_frame tests its outputs, not the new state, so an overflow on the last frame is
    // caught here before it is kept for the next block.
    s.z1[ch] = finite_or_zero(local.z1[ch]);
    s.z2[ch] = finite_or_zero(local.z2[ch]);
  }
}

}  // namespace kavrel::engine::dsp

using namespace kavrel::engine::dsp;

extern "C" {

// Zeroed memory plus b0 = 1 is the identity section. Answers null when allocation fails; the
// caller owns the result and releases it with kavrel_biquad_destroy, whose free matches this
// calloc.
KavrelBiquad* kavrel_biquad_create(void) noexcept {
  auto* s = static_cast<KavrelBiquad*>(std::calloc(1, sizeof(KavrelBiquad)));
  if (s != nullptr) s->b0 = 1.0;
  return s;
}

void kavrel_biquad_destroy(KavrelBiquad* section) noexcept { std::free(section); }

// Clears the delay state only; the coefficients stay, so the section keeps its response.
void kavrel_biquad_reset(KavrelBiquad* section) noexcept {
  if (section != nullptr) clear_state(*section);
}

void kavrel_biquad_set_lowpass(KavrelBiquad* section, double cutoff_hz, double sample_rate,
                               double q) noexcept {
  if (section != nullptr)
    set_coeffs(*section, BiquadCoeffs::make_lowpass(cutoff_hz, sample_rate, q));
}

void kavrel_biquad_set_highpass(KavrelBiquad* section, double cutoff_hz, double sample_rate,
                                double q) noexcept {
  if (section != nullptr) {
    set_coeffs(*section, BiquadCoeffs::make_highpass(cutoff_hz, sample_rate, q));
  }
}

void kavrel_biquad_set_low_shelf(KavrelBiquad* section, double corner_hz, double sample_rate,
                                 double gain_db, double q) noexcept {
  if (section != nullptr) {
    set_coeffs(*section, BiquadCoeffs::make_low_shelf(corner_hz, sample_rate, gain_db, q));
  }
}

void kavrel_biquad_set_high_shelf(KavrelBiquad* section, double corner_hz, double sample_rate,
                                  double gain_db, double q) noexcept {
  if (section != nullptr) {
    set_coeffs(*section, BiquadCoeffs::make_high_shelf(corner_hz, sample_rate, gain_db, q));
  }
}

void kavrel_biquad_set_peaking(KavrelBiquad* section, double centre_hz, double sample_rate,
                               double bandwidth_oct, double gain_db) noexcept {
  if (section != nullptr) {
    set_coeffs(*section,
               BiquadCoeffs::make_peaking(centre_hz, sample_rate, bandwidth_oct, gain_db));
  }
}

void kavrel_biquad_set_bs1770_shelf(KavrelBiquad* section, double sample_rate) noexcept {
  if (section != nullptr) set_coeffs(*section, BiquadCoeffs::make_bs1770_shelf(sample_rate));
}

void kavrel_biquad_set_bs1770_hpf(KavrelBiquad* section, double sample_rate) noexcept {
  if (section != nullptr) set_coeffs(*section, BiquadCoeffs::make_bs1770_hpf(sample_rate));
}

void kavrel_biquad_process_stereo(KavrelBiquad* section, float* left, float* right,
                                  uint32_t frames) noexcept {
  if (section == nullptr || left == nullptr || right == nullptr || frames == 0) return;
  process_block(*section, left, right, frames);
}

}  // extern "C"
