#pragma once
// Stereo second-order IIR sections (transposed direct form II) and their coefficient designs:
// the Audio EQ Cookbook low-pass, high-pass, peaking and shelf filters and the two ITU-R BS.1770
// K-weighting stages. Coefficients, state and arithmetic are 64-bit; samples cross as floats.
//
// The C functions are engine-internal (not exported from the shared library). The section
// layout is visible here because the other DSP blocks embed sections of the same shape.

#include <stdint.h>

#include <cmath>

#include "core/numeric.h"

namespace kavrel::engine::dsp {

// b0, b1, b2, a1, a2, already divided by a0.
struct BiquadCoeffs {
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;

  static BiquadCoeffs identity() { return {}; }
  static BiquadCoeffs make_lowpass(double cutoff_hz, double sample_rate, double q);
  static BiquadCoeffs make_highpass(double cutoff_hz, double sample_rate, double q);
  // Peaking EQ in the bandwidth form (bandwidth in octaves).
  static BiquadCoeffs make_peaking(double centre_hz, double sample_rate, double bandwidth_oct,
                                   double gain_db);
  static BiquadCoeffs make_low_shelf(double corner_hz, double sample_rate, double gain_db,
                                     double q);
  static BiquadCoeffs make_high_shelf(double corner_hz, double sample_rate, double gain_db,
                                      double q);
  // ITU-R BS.1770 K-weighting, recomputed for the rate by the bilinear transform.
  static BiquadCoeffs make_bs1770_shelf(double sample_rate);
  static BiquadCoeffs make_bs1770_hpf(double sample_rate);
};

}  // namespace kavrel::engine::dsp

extern "C" {

// One stereo section. A zero-filled section with b0 = 1 is the identity.
struct KavrelBiquad {
  double b0, b1, b2, a1, a2;
  double reserved;
  double z1[2];  // left, right
  double z2[2];
};

KavrelBiquad* kavrel_biquad_create(void) noexcept;
void kavrel_biquad_destroy(KavrelBiquad* section) noexcept;
void kavrel_biquad_reset(KavrelBiquad* section) noexcept;
void kavrel_biquad_set_lowpass(KavrelBiquad* section, double cutoff_hz, double sample_rate,
                               double q) noexcept;
void kavrel_biquad_set_highpass(KavrelBiquad* section, double cutoff_hz, double sample_rate,
                                double q) noexcept;
void kavrel_biquad_set_low_shelf(KavrelBiquad* section, double corner_hz, double sample_rate,
                                 double gain_db, double q) noexcept;
void kavrel_biquad_set_high_shelf(KavrelBiquad* section, double corner_hz, double sample_rate,
                                  double gain_db, double q) noexcept;
void kavrel_biquad_set_peaking(KavrelBiquad* section, double centre_hz, double sample_rate,
                               double bandwidth_oct, double gain_db) noexcept;
void kavrel_biquad_set_bs1770_shelf(KavrelBiquad* section, double sample_rate) noexcept;
void kavrel_biquad_set_bs1770_hpf(KavrelBiquad* section, double sample_rate) noexcept;
void kavrel_biquad_process_stereo(KavrelBiquad* section, float* left, float* right,
                                  uint32_t frames) noexcept;

}  // extern "C"

namespace kavrel::engine::dsp {

// Helpers for blocks that embed sections.
inline void identity_section(KavrelBiquad& s) {
  s = KavrelBiquad{1, 0, 0, 0, 0, 0, {0, 0}, {0, 0}};
}
inline void set_coeffs(KavrelBiquad& s, const BiquadCoeffs& c) {
  s.b0 = c.b0;
  s.b1 = c.b1;
  s.b2 = c.b2;
  s.a1 = c.a1;
  s.a2 = c.a2;
}
inline void clear_state(KavrelBiquad& s) {
  s.z1[0] = s.z1[1] = 0.0;
  s.z2[0] = s.z2[1] = 0.0;
}

// Filters one stereo frame in place (inputs already finite). When either output is not finite
// both channels restart from zero state and the offending channel yields 0, so a state that
// overflowed on one frame is cleared on the next.
inline void process_frame(KavrelBiquad& s, double& l, double& r) {
  const double yl = s.b0 * l + s.z1[0];
  const double yr = s.b0 * r + s.z1[1];
  if (!std::isfinite(yl) || !std::isfinite(yr)) {
    clear_state(s);
    l = std::isfinite(yl) ? yl : 0.0;
    r = std::isfinite(yr) ? yr : 0.0;
    return;
  }
  s.z1[0] = s.b1 * l + s.z2[0] - s.a1 * yl;
  s.z1[1] = s.b1 * r + s.z2[1] - s.a1 * yr;
  s.z2[0] = s.b2 * l - s.a2 * yl;
  s.z2[1] = s.b2 * r - s.a2 * yr;
  l = yl;
  r = yr;
}

// Filters float buffers in place with the sample rules of kavrel_biquad_process_stereo.
void process_block(KavrelBiquad& s, float* left, float* right, uint32_t frames);

}  // namespace kavrel::engine::dsp
