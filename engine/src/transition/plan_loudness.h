#pragma once
// How loud the mix will be while a plan runs, predicted from the tracks' analysed levels and the
// plan's automation alone. Powers are linear (1 = a track at 0 dB with open EQ), levels in dB.
// Every answer is optional: missing analysis, non-finite automation, a plan without cues or a
// runaway loop give no value instead of a failure.

#include <cstdint>
#include <functional>
#include <optional>

#include "transition/plan.h"

namespace kavrel::engine::transition {

struct LoudnessForecast {
  double dip_db = 0.0;    // how far the mix falls below the quieter track
  double bulge_db = 0.0;  // how far it rises above the louder one
  double step_db = 0.0;   // incoming level minus outgoing level
};

// Borrowed views for one question.
struct PlanLevels {
  const TransitionPlan& plan;
  const TrackStructure& out;
  const TrackStructure& in;
  bool measured = false;  // use the measured per-bar loudness, level offset and band energies

  // Track beat a deck plays at a plan beat (outgoing through its loop, incoming through cues).
  double track_beat(bool incoming, double plan_beat) const;
  // Band mode 0 counts all bands; any other value the low band only.
  std::optional<double> deck(bool incoming, const ControlKey& key, std::uint8_t band_mode,
                             double plan_beat) const;
  std::optional<double> master(std::uint8_t band_mode, double plan_beat) const;
  std::optional<LoudnessForecast> forecast(double step) const;
};

namespace plan_loudness {
std::optional<double> structure_level(const TrackStructure& track, double beat);
// Mean of `power` over [from, to) sampled every `step`, floored at 1e-12.
std::optional<double> mean_power(const std::function<std::optional<double>(double)>& power,
                                 double from, double to, double step);
}  // namespace plan_loudness

}  // namespace kavrel::engine::transition
