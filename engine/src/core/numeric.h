#pragma once

// Small numeric helpers the DSP, deck and instrument code share: circle constants, finite
// checks and the fractional part of a phase.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavrel::engine {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;
inline constexpr float kPiF = std::numbers::pi_v<float>;
inline constexpr float kTwoPiF = 2.0f * std::numbers::pi_v<float>;

inline bool finite(double v) { return std::isfinite(v); }
inline double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }
inline float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
// Fractional part towards minus infinity: a phase of -0.25 is 0.75 of the way round.
inline double frac(double v) { return v - std::floor(v); }

}  // namespace kavrel::engine
