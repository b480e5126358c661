#include "transition/guards/guards.h"

#include "transition/band_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kavrel::engine::transition {
namespace {

double plan_power(const TransitionPlan& plan, const StemProfile& out, const StemProfile& in,
                  double c) {
  const bool out_on = !plan.outgoing.stop_beat || c < *plan.outgoing.stop_beat;
  double power = PlanGates::deck_power(TransitionPlan::evaluate(plan.outgoing.keys, c), out, out_on);
  const double in_from = plan.cues.empty() ? 0.0 : plan.cues.front().plan_beat;
  if (c >= in_from) power += PlanGates::deck_power(TransitionPlan::evaluate(plan.incoming.keys, c), in, true);
  return power;
}

double window_mean(const TransitionPlan& plan, const StemProfile& out, const StemProfile& in,
                   double a, double b) {
  double sum = 0.0;
  std::int64_t n = 0;
  for (; n < max_scan_steps; ++n) {
    const double x = a + 0.25 * static_cast<double>(n);
    if (!(x < b)) break;
    sum += plan_power(plan, out, in, x + 0.125);
  }
  if (n == 0) return 1e-9;
  return std::max(sum / static_cast<double>(n), 1e-9);
}

double to_db(double power) { return 10.0 * std::log10(power); }

}  // namespace

double PlanGates::deck_power(const ControlKey& k, const StemProfile& p, bool enabled) {
  using namespace band_model;
  if (!enabled || k.gain <= 0.001f) return 0.0;
  Bands bands = stem_bands(stem_on(k, stem_drums) * p.drums, stem_on(k, stem_bass) * p.bass,
                           stem_on(k, stem_other) * p.melody, stem_on(k, stem_vocals) * p.vocals);
  apply_eq(k, bands);
  apply_filter(k.filter, bands);
  const double gain = k.gain;
  return (bands.low + bands.mid + bands.high) * std::pow(10.0, p.level_db / 10.0) * gain * gain;
}

RmsForecast PlanGates::sliding_rms_forecast(const TransitionPlan& plan, const StemProfile& out,
                                            const StemProfile& in) {
  const double w = std::max(plan.plan_bpm(), 60.0) * 3.0 / 60.0;
  const double post_start = plan.end_beat + 4.0;
  const double post = to_db(window_mean(plan, out, in, post_start, post_start + w));

  // The pre-roll window and every sliding window sample one quarter-beat grid starting at
  // -w - 0.5 + 0.125: each grid power is worked out once and shared by the windows over it.
  std::vector<double> grid;
  std::vector<bool> known;
  auto power_at = [&](std::size_t k) {
    if (k >= grid.size()) {
      grid.resize(k + 1);
      known.resize(k + 1);
    }
    if (!known[k]) {
      grid[k] = plan_power(plan, out, in, -w - 0.5 + 0.125 + 0.25 * static_cast<double>(k));
      known[k] = true;
    }
    return grid[k];
  };
  // Mean over [a, b) whose first sample is grid point `first`.
  auto mean_from = [&](double a, double b, std::size_t first) {
    double sum = 0.0;
    std::int64_t n = 0;
    for (; n < max_scan_steps; ++n) {
      if (!(a + 0.25 * static_cast<double>(n) < b)) break;
      sum += power_at(first + static_cast<std::size_t>(n));
    }
    if (n == 0) return 1e-9;
    return std::max(sum / static_cast<double>(n), 1e-9);
  };
  const double pre = to_db(mean_from(-w - 0.5, -0.5, 0));

  double lowest = 0.0;
  double highest = 0.0;
  bool any = false;
  // A level that is not a number (a profile without a usable level) makes the figures unknown
  // rather than letting min/max quietly skip it.
  bool unknown = std::isnan(pre) || std::isnan(post);
  for (std::int64_t i = 0; i < max_scan_steps; ++i) {
    const double v = -w / 2.0 + 0.25 * static_cast<double>(i);
    if (!(v <= post_start + w / 2.0)) break;
    // The window from v - w/2 starts two grid points after the pre-roll window.
    const double level = to_db(mean_from(v - w / 2.0, v + w / 2.0, static_cast<std::size_t>(i) + 2));
    unknown = unknown || std::isnan(level);
    lowest = any ? std::min(lowest, level) : level;
    highest = any ? std::max(highest, level) : level;
    any = true;
  }
  RmsForecast r;
  if (any) {
    r.dip_db = std::max(std::min(pre, post) - lowest, 0.0);
    r.bulge_db = std::max(highest - std::max(pre, post), 0.0);
  }
  if (unknown) r.dip_db = r.bulge_db = std::numeric_limits<double>::quiet_NaN();
  r.step_db = post - pre;
  r.level_gap_db = in.level_db - out.level_db;
  return r;
}

}  // namespace kavrel::engine::transition
