/*
 * Raises the level by a fixed drive, blends in tanh saturation and then scales both channels by
 * one shared gain that keeps peaks under the ceiling. apply_settings stores cleaned settings, and
 * process_in_place clamps them again because the fields are public. Only the gain carries over
 * between blocks, so a release continues across block borders.
 */
#include "dsp/pro_fx.h"

#include <algorithm>
#include <cmath>

namespace kavrel::engine::dsp {

void ClubMaximizer::apply_settings(uint8_t on_off, float drive, float new_mix) {
  enabled = on_off == 1;
  if (std::isfinite(drive)) drive_db = std::clamp(drive, 0.0f, 12.0f);
  if (std::isfinite(new_mix)) mix = std::clamp(new_mix, 0.0f, 1.0f);
}

float ClubMaximizer::process_in_place(std::span<float> left, std::span<float> right,
                                      double sample_rate) {
  if (!enabled) {
    gain_reduction_db = 0.0f;
    return 0.0f;
  }
  const float drive = std::pow(10.0f, std::clamp(drive_db, 0.0f, 12.0f) / 20.0f);
  const double rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0) : 8000.0;
  // After 65 ms the remaining distance to the target gain has shrunk to 1/e.
  const float release = static_cast<float>(std::exp(-1.0 / (rate * 0.065)));
  const size_t n = std::min(left.size(), right.size());
  if (n == 0) {
    gain_reduction_db = 0.0f;
    return 0.0f;
  }
  const float m = std::clamp(mix, 0.0f, 1.0f);
  const float c = std::clamp(ceiling, 0.25f, 0.995f);
  const float k1 = 0.65f * m + 1.0f;
  const float k2 = 0.45f * m + 1.0f;
  const bool saturate = m > 0.001f;
  float g = gain;
  float lowest = 1.0f;
  for (size_t i = 0; i < n; ++i) {
    float xl = (std::isfinite(left[i]) ? left[i] : 0.0f) * drive;
    float xr = (std::isfinite(right[i]) ? right[i] : 0.0f) * drive;
    if (saturate) {
      xl += (std::tanh(k1 * xl) / k2 - xl) * m;
      xr += (std::tanh(k1 * xr) / k2 - xr) * m;
    }
    // A sample so large that the drive overflows carries no usable value.
    if (!std::isfinite(xl)) xl = 0.0f;
    if (!std::isfinite(xr)) xr = 0.0f;
    const float peak = std::max({std::fabs(xl), std::fabs(xr), 1e-7f});
    const float target = peak > c ? c / peak : 1.0f;
    // A lower target applies at once and a higher one is approached gradually. With the ceiling at
    // 0.966 a peak of 1.932 gives 0.5 on that same sample.
    g = target < g ? target : target + (g - target) * release;
    lowest = std::min(lowest, g);
    // The gain never exceeds the target, so this clamp only catches rounding.
    left[i] = std::clamp(xl * g, -c, c);
    right[i] = std::clamp(xr * g, -c, c);
  }
  gain = g;
  gain_reduction_db = lowest < 0.9999f ? 20.0f * std::log10(lowest) : 0.0f;
  return gain_reduction_db;
}

}  // namespace kavrel::engine::dsp
