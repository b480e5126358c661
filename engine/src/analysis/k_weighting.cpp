/*
 * Derives two biquad sections from the sample rate, then filters stereo buffers in place, the
 * whole buffer through the shelf before the high-pass. The filter state lives in the object and
 * carries over between calls, so consecutive blocks of one stream must arrive in order. The shelf
 * output is rounded to float before the second stage reads it.
 */
#include "analysis/k_weighting.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavrel::engine::analysis {

KWeighting::KWeighting(double rate) {
  rate = std::max(rate, 1000.0);
  const double pi = std::numbers::pi;
  {
    const double f0 = 1681.974450955533, vh = 1.5848647011308556, q = 0.7071752369554196;
    const double k = std::tan(pi * f0 / rate);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    shelf_.b0 = (vh + vb * k / q + k * k) / a0;
    shelf_.b1 = 2.0 * (k * k - vh) / a0;
    shelf_.b2 = (vh - vb * k / q + k * k) / a0;
    shelf_.a1 = 2.0 * (k * k - 1.0) / a0;
    shelf_.a2 = (1.0 - k / q + k * k) / a0;
  }
  {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(pi * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    // These sum to zero, so a constant input decays to nothing. They are not divided by a0, which
    // leaves a passband gain of a0, about 1.005 at 48 kHz.
    hpf_.b0 = 1.0;
    hpf_.b1 = -2.0;
    hpf_.b2 = 1.0;
    hpf_.a1 = 2.0 * (k * k - 1.0) / a0;
    hpf_.a2 = (1.0 - k / q + k * k) / a0;
  }
}

namespace {
template <class Stage>
void run_stage(Stage& s, float* left, float* right, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    double y[2];
    float* ch[2] = {left + i, right + i};
    for (int c = 0; c < 2; ++c) {
      const double x = std::isfinite(*ch[c]) ? static_cast<double>(*ch[c]) : 0.0;
      y[c] = s.b0 * x + s.z1[c];
      // Takes the old z2, so it must run before z2 is overwritten.
      s.z1[c] = s.b1 * x - s.a1 * y[c] + s.z2[c];
      s.z2[c] = s.b2 * x - s.a2 * y[c];
    }
    const float yl = static_cast<float>(y[0]), yr = static_cast<float>(y[1]);
    // Tests the floats, because a finite double can still overflow in the cast.
    if (!std::isfinite(yl) || !std::isfinite(yr)) {
      s.clear();
      *ch[0] = std::isfinite(yl) ? yl : 0.0f;
      *ch[1] = std::isfinite(yr) ? yr : 0.0f;
    } else {
      *ch[0] = yl;
      *ch[1] = yr;
    }
  }
}
}  // namespace

void KWeighting::process(float* left, float* right, std::size_t frames) {
  run_stage(shelf_, left, right, frames);
  run_stage(hpf_, left, right, frames);
}

}  // namespace kavrel::engine::analysis
