/*
 * Predicts how loud the room will be while a plan runs. track_beat maps a plan beat to a beat of
 * one track, deck turns that track's level and band shares plus a control key into linear power,
 * and master adds the two decks. forecast slides a window of about three seconds over that sum and
 * compares it with the untouched tracks on either side. An unreadable level comes back as an empty
 * optional and ends the calculation, so it is not mistaken for silence, which is 0.
 */
#include "transition/plan_loudness.h"

#include "transition/band_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kavrel::engine::transition {
namespace {

constexpr double max_steps = static_cast<double>(max_scan_steps);

// Entry of a per-bar (per = 4) or per-beat (per = 1) series at track beat x, clamped to the
// last entry; nothing for an empty series or a beat that is not finite.
template <class T>
std::optional<double> at_index(const std::vector<T>& series, double x, double per) {
  if (series.empty() || !std::isfinite(x)) return std::nullopt;
  // Track beat 9 in a per-bar series gives floor(9 / 4) = entry 2; beats before the track's start
  // read entry 0.
  const double i = std::floor(std::max(x / per, 0.0));
  const double last = static_cast<double>(series.size() - 1);
  return static_cast<double>(series[static_cast<std::size_t>(std::min(i, last))]);
}

std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

bool share_ok(double v, bool capped) { return std::isfinite(v) && v >= 0.0 && (!capped || v <= 1.0); }

}  // namespace

namespace plan_loudness {

// The first series that is not empty is the one used. If its entry is not finite the result is
// empty; later series are not tried.
std::optional<double> structure_level(const TrackStructure& s, double x) {
  const BarFeatures& bars = s.intel.bar_features;
  if (!s.bar_levels.empty()) return finite(at_index(s.bar_levels, x, 4.0));
  if (!bars.bar_level_db.empty()) return finite(at_index(bars.bar_level_db, x, 4.0));
  if (s.intel.beat_features && !s.intel.beat_features->beat_level_db.empty())
    return finite(at_index(s.intel.beat_features->beat_level_db, x, 1.0));
  return finite(at_index(bars.bar_fallback_level_db, x, 4.0));
}

std::optional<double> mean_power(const std::function<std::optional<double>(double)>& power,
                                 double from, double to, double step) {
  if (!(to > from) || !std::isfinite(from) || !std::isfinite(to)) return std::nullopt;
  // Limits the loop before it starts, and the negated form also rejects a NaN quotient.
  if (!((to - from) / step <= max_steps)) return std::nullopt;
  double sum = 0.0;
  std::int64_t count = 0;
  for (; count < max_scan_steps; ++count) {
    const double t = from + step * static_cast<double>(count);
    if (!(t < to)) break;
    const auto p = power(t);
    if (!p || !std::isfinite(*p) || *p < 0.0) return std::nullopt;
    sum += *p;
  }
  if (count == 0 || !std::isfinite(sum)) return std::nullopt;
  // The floor of 1e-12, or -120 dB, keeps later divisions and logarithms finite when a stretch is
  // silent.
  return std::max(sum / static_cast<double>(count), 1e-12);
}

}  // namespace plan_loudness

double PlanLevels::track_beat(bool incoming, double t) const {
  if (!incoming) {
    double x = t + plan.out_start_beat;
    if (const auto& loop = plan.outgoing.loop; loop && loop->bars > 0) {
      const double s = static_cast<double>(loop->start_milli_beats) / 1000.0;
      const double length = 4.0 * loop->bars;
      // The deck plays straight through to the loop's end and wraps from there. A start of 32000
      // and 2 bars loop beats 32 to 40, so beat 41 becomes 32 + fmod(1, 8) = 33.
      if (x >= s + length) x = s + std::fmod(x - (s + length), length);
    }
    return x;
  }
  if (plan.cues.empty()) return t;
  // The dereference relies on the test above: in_beat_at is empty only when there are no cues.
  return *plan.in_beat_at(t);
}

// Works in three steps: pick a level and band shares for the bar, shape the bands by EQ, filter
// and stems, then convert to power. Any input that is not finite gives an empty result.
std::optional<double> PlanLevels::deck(bool incoming, const ControlKey& key,
                                       std::uint8_t band_mode, double t) const {
  const TrackStructure& track = incoming ? in : out;
  const BarFeatures& bars = track.intel.bar_features;
  const double x = track_beat(incoming, t);

  std::optional<double> level;
  double offset = 0.0;
  std::optional<BarBands> shares;
  if (measured && !bars.bar_level_db.empty()) {
    level = finite(at_index(bars.bar_level_db, x, 4.0));
    if (!level) return std::nullopt;
    offset = track.intel.level_offset_db;
    const std::size_t n = bars.bar_level_db.size();
    // The energies are used only when all three series match the level series in length; otherwise
    // shares stays empty and is chosen further down.
    if (bars.bar_low_energy.size() == n && bars.bar_mid_energy.size() == n &&
        bars.bar_high_energy.size() == n) {
      const double l = *at_index(bars.bar_low_energy, x, 4.0);
      const double m = *at_index(bars.bar_mid_energy, x, 4.0);
      const double h = *at_index(bars.bar_high_energy, x, 4.0);
      const double sum = l + m + h;
      // The bands become fractions of their sum, so the level alone carries the loudness; a zero
      // sum is refused because it would be a divisor.
      if (share_ok(l, false) && share_ok(m, false) && share_ok(h, false) && sum > 0.0)
        shares = BarBands{l / sum, m / sum, h / sum};
    }
  } else {
    level = plan_loudness::structure_level(track, x);
    if (measured) offset = track.intel.level_offset_db;
  }
  if (!level) return std::nullopt;

  if (!shares) {
    // Fixed shares that add up to 1, used when neither measured energies nor a valid bar_bands row
    // exist.
    shares = BarBands{0.64, 0.3, 0.06};
    if (!track.bar_bands.empty() && std::isfinite(x)) {
      const double i = std::floor(std::max(x / 4.0, 0.0));
      const BarBands& row = track.bar_bands[static_cast<std::size_t>(
          std::min(i, static_cast<double>(track.bar_bands.size() - 1)))];
      if (share_ok(row.low, true) && share_ok(row.mid, true) && share_ok(row.high, true))
        shares = row;
    }
  }
  // Any nonzero band mode leaves only the low band in the sum.
  if (band_mode != 0) shares->mid = shares->high = 0.0;

  // A negative gain must be refused here, since squaring it below would turn it into ordinary
  // positive power.
  if (!std::isfinite(key.low) || !std::isfinite(key.mid) || !std::isfinite(key.high) ||
      !std::isfinite(key.filter) || !std::isfinite(key.gain) || key.gain < 0.0f)
    return std::nullopt;
  const double db = offset + *level;
  if (!std::isfinite(db)) return std::nullopt;

  band_model::Bands bands{shares->low, shares->mid, shares->high};
  band_model::apply_eq(key, bands);
  band_model::apply_filter(key.filter, bands);
  if (key.stems) {
    using band_model::stem_on;
    const band_model::Bands weights =
        band_model::stem_bands(stem_on(key, stem_drums), stem_on(key, stem_bass),
                               stem_on(key, stem_other), stem_on(key, stem_vocals));
    bands.low *= weights.low;
    bands.mid *= weights.mid;
    bands.high *= weights.high;
  }
  const double low = bands.low, mid = bands.mid, high = bands.high;
  const double gain = key.gain;
  // Gain is an amplitude and is squared. Gain 0.5, shares adding up to 1 and -10 dB give 0.25 *
  // 0.1 = 0.025.
  const double power = gain * gain * (low + mid + high) * std::pow(10.0, db / 10.0);
  if (!std::isfinite(power) || power < 0.0) return std::nullopt;
  return power;
}

// Powers are added, not amplitudes. Before plan beat 0 the outgoing track plays untouched, and
// from its stop beat, or the plan end if it has none, it contributes 0.
std::optional<double> PlanLevels::master(std::uint8_t band_mode, double t) const {
  std::optional<double> outgoing = 0.0;
  if (t < 0.0) {
    outgoing = deck(false, ControlKey::neutral(t), band_mode, t);
  } else if (t < plan.outgoing.stop_beat.value_or(plan.end_beat)) {
    outgoing = deck(false, TransitionPlan::evaluate(plan.outgoing.keys, t), band_mode, t);
  }
  if (!outgoing || plan.cues.empty()) return std::nullopt;
  std::optional<double> incoming = 0.0;
  // The incoming deck is silent before the first cue, follows its lane up to and including the end
  // beat, and plays untouched after it.
  if (t >= plan.cues.front().plan_beat) {
    const ControlKey key = t > plan.end_beat ? ControlKey::neutral(t)
                                             : TransitionPlan::evaluate(plan.incoming.keys, t);
    incoming = deck(true, key, band_mode, t);
  }
  if (!incoming) return std::nullopt;
  return *outgoing + *incoming;
}

std::optional<LoudnessForecast> PlanLevels::forecast(double s) const {
  // The window is three seconds in beats, with a floor of 60 BPM: 120 BPM gives 6 beats, and
  // slower tempos are held at 3.
  const double w = std::max(plan.plan_bpm(), 60.0) * 3.0 / 60.0;
  if (!(w > 0.0) || !(w <= 4096.0)) return std::nullopt;
  const double end = plan.end_beat;

  // Mean of one deck's untouched power over [from, to).
  auto neutral_mean = [&](bool incoming, double from, double to) -> std::optional<double> {
    if (!((to - from) / s <= max_steps)) return std::nullopt;
    double sum = 0.0;
    std::int64_t n = 0;
    for (; n < max_scan_steps; ++n) {
      const double t = from + s * static_cast<double>(n);
      if (!(t < to)) break;
      // Stops when the step is too small to change t at this magnitude, or is not positive;
      // otherwise the same beat would be sampled over and over.
      if (!(t + s > t)) return std::nullopt;
      const auto p = deck(incoming, ControlKey::neutral(t), 0, t);
      if (!p || !std::isfinite(*p) || *p < 0.0) return std::nullopt;
      sum += *p;
    }
    if (n == 0 || !std::isfinite(sum)) return std::nullopt;
    return sum / static_cast<double>(n);
  };
  // The references keep clear of the transition: the outgoing one ends half a beat before it, the
  // incoming one starts four beats after its end.
  const auto before = neutral_mean(false, -0.5 - w, -0.5);
  const auto after = neutral_mean(true, end + 4.0, end + 4.0 + w);
  if (!before || !after) return std::nullopt;

  // Half a window is added at both ends so that the edges are averaged too: w = 6 and end 32 scan
  // from -3 to 39.
  const double from = -w / 2.0;
  const double to = end + 4.0 + w / 2.0;
  if (!((to - from) / s <= max_steps)) return std::nullopt;
  std::vector<double> series;
  for (std::int64_t n = 0; n < max_scan_steps; ++n) {
    const double t = from + s * static_cast<double>(n);
    if (!(t < to)) break;
    if (!(t + s > t)) return std::nullopt;
    const auto p = master(0, t);
    if (!p) return std::nullopt;
    series.push_back(*p);
  }

  // Window length in samples, at least one: 6 beats at a step of 0.25 are 24 samples.
  const auto k = static_cast<std::size_t>(std::max(std::round(w / s), 1.0));
  double largest = 0.0;
  double smallest = INFINITY;
  // Every full window, the last one included; a series shorter than k has none.
  for (std::size_t start = 0; start + k <= series.size(); ++start) {
    double sum = 0.0;
    for (std::size_t i = start; i < start + k; ++i) sum += series[i];
    const double mean = sum / static_cast<double>(k);
    if (!std::isnan(mean)) {
      largest = std::max(largest, mean);
      smallest = std::min(smallest, mean);
    }
  }
  // Still infinite if no full window fitted or every mean was NaN.
  if (!std::isfinite(smallest)) return std::nullopt;
  const double pre = std::max(*before, 1e-12);
  const double post = std::max(*after, 1e-12);
  LoudnessForecast f;
  // Dip is measured from the quieter track and bulge from the louder one, so a plain level
  // difference between the two counts as neither; step_db carries it, negative when the incoming
  // track is quieter.
  f.dip_db = 10.0 * std::log10(std::min(pre, post) / std::max(smallest, 1e-12));
  f.bulge_db = 10.0 * std::log10(std::max(largest, 1e-12) / std::max(pre, post));
  f.step_db = 10.0 * std::log10(post / pre);
  return f;
}

}  // namespace kavrel::engine::transition
