/*
 * Builds double-precision sine tones narrowed to float and measures a signal's level, as a sample
 * peak or as an interpolated peak that can exceed every sample. Both peaks are linear, so to_db
 * turns a ratio such as peak over amplitude into decibels.
 */
#pragma once
// Signals and outside measures shared by the DSP tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace dsp_test {

constexpr double kPi = std::numbers::pi;

inline std::vector<float> sine(double freq, double rate, size_t frames, double amp,
                               double phase = 0.0) {
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amp * std::sin(2.0 * kPi * freq * double(i) / rate + phase));
  }
  return out;
}

inline float abs_max(const std::vector<float>& v, size_t from = 0) {
  float m = 0.0f;
  // A NaN sample never replaces m because the comparison with it is false, so tests that care
  // about NaN must check for it separately.
  for (size_t i = from; i < v.size(); ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

// Peak of the signal reconstructed at 4x the rate with a Kaiser-windowed sinc (65 taps per
// phase, beta 9), the sample values themselves included.
inline double oversampled_peak_4x(const std::vector<float>& x) {
  constexpr int kHalf = 32;
  auto bessel_i0 = [](double v) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
      term *= (v / (2.0 * k)) * (v / (2.0 * k));
      sum += term;
    }
    return sum;
  };
  const double beta = 9.0;
  double taps[3][2 * kHalf + 1];
  for (int p = 1; p <= 3; ++p) {
    for (int k = -kHalf; k <= kHalf; ++k) {
      // With p from 1 to 3, t is never zero, so the sinc needs no special case.
      const double t = p / 4.0 - k;
      const double sinc = std::sin(kPi * t) / (kPi * t);
      const double r = t / (kHalf + 1);
      const double win = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(beta);
      taps[p - 1][k + kHalf] = sinc * win;
    }
  }
  double peak = 0.0;
  const long n = static_cast<long>(x.size());
  for (long i = 0; i < n; ++i) {
    peak = std::max(peak, std::fabs(double(x[i])));
    // Near the ends the taps would run outside x, so only the samples themselves count there;
    // below 66 samples nothing is interpolated.
    if (i < kHalf || i + kHalf + 1 >= n) continue;
    for (int p = 0; p < 3; ++p) {
      double acc = 0.0;
      for (int k = -kHalf; k <= kHalf; ++k) acc += double(x[i + k]) * taps[p][k + kHalf];
      peak = std::max(peak, std::fabs(acc));
    }
  }
  return peak;
}

// An amplitude ratio of 0.5 gives about -6.02, and 0 gives minus infinity.
inline double to_db(double v) { return 20.0 * std::log10(v); }

}  // namespace dsp_test
