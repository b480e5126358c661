#include "transition/tempo.h"

#include <algorithm>
#include <cmath>

namespace kavrel::engine::transition {
namespace {

// Keeps v between lo and hi; a value that is not a number stays one.
double clamp_to(double v, double lo, double hi) {
  if (std::isnan(v)) return v;
  return std::min(std::max(v, lo), hi);
}

double native(double bpm) { return bpm < 1.0 ? 1.0 : bpm; }

}  // namespace

namespace TempoMath {

std::optional<double> landing(double current_bpm, double native_bpm, double wanted_bpm) {
  const double n = native(native_bpm);
  const double c = current_bpm;
  if (!(std::abs(c / n - 1.0) <= 0.06)) return std::nullopt;
  const double lower = std::max(c - 1.5, 0.97 * n);
  const double upper = std::min(c + 1.5, 1.03 * n);
  if (lower > upper) return std::nullopt;
  return clamp_to(wanted_bpm, lower, upper);
}

double reset_landing(double native_bpm, double target_bpm) {
  const double n = native(native_bpm);
  return clamp_to(target_bpm, 0.99 * n, 1.01 * n);
}

double glide_steps(double from_bpm, double to_bpm) {
  if (from_bpm <= 0.0) return 0.0;
  const double change = std::abs(to_bpm / from_bpm - 1.0);
  if (!(change >= 1e-4)) return 0.0;
  // The 1e-9 keeps a change of exactly 2 % (0.020000000000000018 in binary) at 40 steps.
  return std::max(std::ceil(change / 0.0005 - 1e-9), 32.0);
}

}  // namespace TempoMath

std::optional<TempoPath> TempoPath::trajectory(bool overlap, bool strict,
                                               std::optional<double> target_bpm,
                                               std::optional<Range> bpm_range,
                                               double current_bpm, double out_native_bpm,
                                               double in_native_bpm, double land_beat,
                                               double earliest_beat) {
  if (bpm_range && bpm_range->first > bpm_range->second) return std::nullopt;
  const double c = current_bpm;
  const double o = native(out_native_bpm);
  const double i = native(in_native_bpm);
  const double tol = strict ? 0.045 : 0.06;
  double dev = std::abs(c / i - 1.0);

  if (target_bpm) {
    const double t = *target_bpm;
    if (!(std::abs(t / i - 1.0) <= 0.060000001)) return std::nullopt;
    if (overlap && dev > tol + 1e-9) return std::nullopt;
    TempoPath p;
    p.out_bpm = c;
    p.in_rate = c / i;
    p.landing_bpm = t;
    p.glide_steps = TempoMath::glide_steps(c, t);
    p.held_target = true;
    return p;
  }

  const double home = bpm_range ? clamp_to(i, bpm_range->first, bpm_range->second) : i;
  double m = c;
  std::optional<TempoRamp> ramp;
  if (dev > tol) {
    double lower = std::max({c - 1.5, 0.97 * o, (1.0 - tol) * i});
    double upper = std::min({c + 1.5, 1.03 * o, (1.0 + tol) * i});
    if (bpm_range) {
      if (!std::isnan(bpm_range->first)) lower = std::max(lower, bpm_range->first);
      if (!std::isnan(bpm_range->second)) upper = std::min(upper, bpm_range->second);
    }
    if (lower <= upper) {
      const double r = clamp_to(home, lower, upper);
      if (std::abs(r - c) >= 0.01) {
        const double bars = std::max(std::ceil(std::abs(r / c - 1.0) / 0.001 - 1e-9), 16.0);
        const double start = land_beat - 8.0 - 4.0 * bars;
        if (start >= earliest_beat - 1e-9) {
          ramp = TempoRamp{start - land_beat, bars, c, r};
          m = r;
          dev = std::abs(r / i - 1.0);
        }
      }
    }
  }

  const double lower = std::max(m - 1.5, 0.97 * i);
  const double upper = std::min(m + 1.5, 1.03 * i);
  const bool no_match = dev > tol + 1e-9 || dev > 0.06 || lower > upper || std::isnan(dev);
  if (no_match) {
    if (overlap) return std::nullopt;
    TempoPath p;
    p.out_bpm = c;
    p.in_rate = 1.0;
    p.landing_bpm = clamp_to(home, 0.99 * i, 1.01 * i);
    p.reset = true;
    return p;
  }
  TempoPath p;
  p.ramp = ramp;
  p.out_bpm = c;
  p.in_rate = m / i;
  p.landing_bpm = clamp_to(home, lower, upper);
  p.glide_steps = TempoMath::glide_steps(m, p.landing_bpm);
  return p;
}

std::optional<TempoPath> TempoPath::half_double_trajectory(
    bool overlap, bool strict, std::optional<double> target_bpm, std::optional<Range> bpm_range,
    double current_bpm, double out_native_bpm, double in_native_bpm, double land_beat,
    double earliest_beat) {
  for (const double factor : {1.0, 2.0, 0.5}) {
    auto p = trajectory(overlap, strict, target_bpm, bpm_range, current_bpm, out_native_bpm,
                        factor * in_native_bpm, land_beat, earliest_beat);
    if (p && !p->reset) return p;
  }
  return trajectory(overlap, strict, target_bpm, bpm_range, current_bpm, out_native_bpm,
                    in_native_bpm, land_beat, earliest_beat);
}

}  // namespace kavrel::engine::transition
