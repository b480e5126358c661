/*
 * Judges a built plan by its levels and rewrites it for vocal safety. loudness_cost and
 * holds_the_room take a forecast from the caller or compute one through forecast_of, then combine
 * it with pre_roll_dip. Both treat a missing measurement as a result of its own: the cost becomes
 * infinite, while holds_the_room decides by move style. applying_vocal_safe works on a copy and
 * writes the caps that TransitionPlan::validate later tests.
 */
#include "transition/plan_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavrel::engine::transition {
namespace {

constexpr double infinite_cost = std::numeric_limits<double>::infinity();
// Eight times the spacing of doubles at 1.0, used as rounding slack so a value landing on a limit
// still passes.
constexpr double ulp8 = 8.0 * 0x1p-52;
constexpr std::uint8_t drop_section = 4;

// Adds a key sampled from `before` at `beat` unless one lies within 1e-9 of it.
void insert_sampled(std::vector<ControlKey>& keys, const std::vector<ControlKey>& before,
                    double beat) {
  // Values come from the untouched copy, so an earlier insertion cannot influence a later one.
  // Inserting before the first later key keeps the lane sorted.
  for (const ControlKey& k : keys)
    if (std::abs(k.beat - beat) <= 1e-9) return;
  const auto at = std::find_if(keys.begin(), keys.end(),
                               [beat](const ControlKey& k) { return k.beat > beat; });
  keys.insert(at, TransitionPlan::evaluate(before, beat));
}

void cap(float& value, float limit) {
  // NaN compares false with everything, so it is tested separately and replaced by the limit.
  if (std::isnan(value) || value > limit) value = limit;
}

std::optional<LoudnessForecast> forecast_of(const TransitionPlan& plan, const TrackStructure& out,
                                            const TrackStructure& in) {
  if (!TransitionPlan::sampling_is_bounded(plan)) return std::nullopt;
  return PlanLevels{plan, out, in, false}.forecast(0.25);
}

}  // namespace

TransitionPlan applying_vocal_safe(const TransitionPlan& plan) {
  TransitionPlan p = plan;
  p.vocal_safe = true;
  if (p.move.is_cut_style()) return p;
  const double b = p.arrival_beat - 0.5;
  const double x = p.arrival_beat + 0.5;
  for (std::vector<ControlKey>* keys : {&p.outgoing.keys, &p.incoming.keys}) {
    const std::vector<ControlKey> before = *keys;
    // Caps are applied to keys, and evaluate interpolates between them. Without keys at both ends
    // of the one-beat ramp, the change would spread to whichever keys lie nearest.
    insert_sampled(*keys, before, b);
    insert_sampled(*keys, before, x);
  }
  for (ControlKey& k : p.incoming.keys) {
    if (!(k.beat <= x)) continue;
    // The caps open linearly: mid and high are limited to -12 and -6 dB up to b, to -6 and -3 dB
    // at the arrival, and to 0 dB at x.
    const double t = 1.0 - std::clamp(k.beat - b, 0.0, 1.0);
    cap(k.mid, static_cast<float>(-12.0 * t));
    cap(k.high, static_cast<float>(-6.0 * t));
  }
  for (ControlKey& k : p.outgoing.keys) {
    if (k.beat < b) continue;
    // The mirror image for the outgoing deck: d grows from 0 at b to 1 at x and stays there, so
    // later keys keep the full -12 and -6 dB caps.
    const double d = std::clamp(k.beat - b, 0.0, 1.0);
    cap(k.mid, static_cast<float>(-12.0 * d));
    cap(k.high, static_cast<float>(-6.0 * d));
  }
  return p;
}

std::optional<double> pre_roll_dip(const TransitionPlan& plan, const TrackStructure& out) {
  if (!plan.move.is_cut_style()) return 0.0;
  if (!TransitionPlan::sampling_is_bounded(plan)) return std::nullopt;
  // Three seconds in beats, with the tempo taken as at least 60 BPM: 120 BPM gives s = -6, which
  // is 24 samples of a quarter beat.
  const double s = -std::max(plan.plan_bpm(), 60.0) * 3.0 / 60.0;
  if (std::isinf(s) || -s * 4.0 > static_cast<double>(max_scan_steps)) return std::nullopt;

  // Only the outgoing deck is read; it stands in for both sides of the level context.
  const PlanLevels levels{plan, out, out, false};
  auto outgoing = [&](double t) {
    return levels.deck(false, TransitionPlan::evaluate(plan.outgoing.keys, t), 0, t);
  };
  double sum = 0.0;
  std::int64_t n = 0;
  for (; n < max_scan_steps; ++n) {
    const double t = s + 0.25 * static_cast<double>(n);
    if (!(t < 0.0)) break;
    const auto p = levels.deck(false, ControlKey::neutral(t), 0, t);
    if (!p || !std::isfinite(*p) || *p < 0.0) return std::nullopt;
    sum += *p;
  }
  if (n == 0) return std::nullopt;
  const double pre = std::max(sum / static_cast<double>(n), 1e-12);

  // Windows are one beat long, so the last should start one beat before the arrival; the 0.01 lets
  // that start through the strict comparison. Arrival 8 gives 7.01, so t = 7 is still measured.
  // The i > 0 test below guarantees one window for a very early arrival.
  const double last = std::max(plan.arrival_beat - 1.0, 0.0) + 0.01;
  double lowest = std::numeric_limits<double>::infinity();
  for (std::int64_t i = 0; i < max_scan_steps; ++i) {
    const double t = 0.25 * static_cast<double>(i);
    if (i > 0 && !(t < last)) break;
    const auto mean = plan_loudness::mean_power(outgoing, t, t + 1.0, 0.25);
    if (!mean) return std::nullopt;
    if (!std::isnan(*mean)) lowest = std::min(lowest, *mean);
  }
  return 10.0 * std::log10(pre / std::max(lowest, 1e-12));
}

// Each term is free up to its allowance. Dip 3.5, bulge 2, step -4 and pre-roll dip 10 cost 2.4 +
// 1.5 + 0.6 + 1 = 5.5.
double loudness_cost(const TransitionPlan& plan, const TrackStructure& out,
                     const TrackStructure& in, std::optional<LoudnessForecast> forecast) {
  if (!forecast) forecast = forecast_of(plan, out, in);
  if (!forecast) return infinite_cost;
  const auto d = pre_roll_dip(plan, out);
  if (!d) return infinite_cost;
  const LoudnessForecast& f = *forecast;
  if (!std::isfinite(f.dip_db) || !std::isfinite(f.bulge_db) || !std::isfinite(f.step_db) ||
      !std::isfinite(*d))
    return infinite_cost;
  return 1.2 * std::max(0.0, f.dip_db - 1.5) + 1.5 * std::max(0.0, f.bulge_db - 1.0) +
         0.6 * std::max(0.0, -3.0 - f.step_db) + std::max(0.0, *d - 9.0);
}

bool holds_the_room(const TransitionPlan& plan, const TrackStructure& out,
                    const TrackStructure& in, bool skip_section_test,
                    std::optional<LoudnessForecast> forecast) {
  const bool cut_style = plan.move.is_cut_style();
  // An overlap that would start inside a drop section is refused before any level is computed; the
  // 0.01 puts a start on a boundary into the section that begins there.
  if (!skip_section_test && !cut_style) {
    const double at = plan.out_start_beat + 0.01;
    for (const IntelSection& s : out.structure_sections) {
      if (s.start <= at && at < s.end) {
        if (s.section_kind == drop_section) return false;
        break;
      }
    }
  }
  if (!forecast) forecast = forecast_of(plan, out, in);
  // With no forecast a cut is accepted and an overlap refused. A forecast without a readable
  // pre-roll dip fails both.
  if (!forecast) return cut_style;
  const double tolerance = cut_style ? 4.0 : 2.5;
  const auto d = pre_roll_dip(plan, out);
  const LoudnessForecast& f = *forecast;
  return std::isfinite(f.dip_db) && f.dip_db <= tolerance + std::max(1.0, tolerance) * ulp8 &&
         std::isfinite(f.bulge_db) && f.bulge_db <= 1.0 + ulp8 && d && std::isfinite(*d) &&
         *d <= 9.0 + 9.0 * ulp8;
}

}  // namespace kavrel::engine::transition
