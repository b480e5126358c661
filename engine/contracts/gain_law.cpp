/*
 * Computes both crossfader gains from one curve, giving each side the travel left to it beyond the
 * cut-in.
 */
#include "contracts/gain_law.h"

#include <cmath>

namespace kavrel::contracts {
namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kScratchTravel = 0.04f;
constexpr float kMaxCutIn = 0.1f;

// Clamp that lets NaN through unchanged.
float clamp_keep_nan(float v, float lo, float hi) noexcept {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// min(v, 1) where a NaN v gives 1.
float min_one(float v) noexcept { return v < 1.0f ? v : 1.0f; }

float side_gain(float d, float k, float c) noexcept {
  // Stretches the travel beyond the cut-in back to 0..1, so full gain is still reached.
  const float u = clamp_keep_nan(d / (1.0f - c), 0.0f, 1.0f);
  const float fast = std::sin(min_one(u + u) * kHalfPi);
  // Blends sine towards fast sine: k 0.25 gives the midpoint of the two.
  if (k <= 0.5f) {
    const float smooth = std::sin(u * kHalfPi);
    return smooth + (k + k) * (fast - smooth);
  }
  // At k 1 only this ramp remains, full after 0.04 of travel.
  const float cut = min_one(d / kScratchTravel);
  return fast + ((k - 0.5f) * 2.0f) * (cut - fast);
}

}  // namespace

std::pair<float, float> crossfader_gains(float position, float contour, float cut_in) noexcept {
  const float p = clamp_keep_nan(position, 0.0f, 1.0f);
  const float k = clamp_keep_nan(contour, 0.0f, 1.0f);
  const float c = clamp_keep_nan(cut_in, 0.0f, kMaxCutIn);

  const float rest = 1.0f - p;
  // With cut-in 0.1, position 0.95 leaves 0.05 and side a is silent.
  const float a = c >= rest ? 0.0f : side_gain(rest - c, k, c);
  const float b = c >= p ? 0.0f : side_gain(p - c, k, c);
  return {a, b};
}

}  // namespace kavrel::contracts
