#pragma once
// How the tempo moves through a transition: whether the incoming track can be matched to the
// outgoing one, an optional ramp of the outgoing deck before the transition, the incoming
// playback rate and the tempo the mix glides to afterwards. Tempos in BPM, rates as ratios.

#include <optional>
#include <utility>

namespace kavrel::engine::transition {

struct TempoRamp {
  double start_offset = 0.0;  // beats before the landing beat (negative)
  double bars = 0.0;          // at least 16
  double from_bpm = 0.0;
  double to_bpm = 0.0;
};

struct TempoPath {
  std::optional<TempoRamp> ramp;
  double out_bpm = 0.0;      // the outgoing deck's current tempo; the plan plays at it
  double in_rate = 1.0;      // incoming playback rate relative to its native tempo
  double landing_bpm = 0.0;  // tempo the mix glides to afterwards
  double glide_steps = 0.0;  // 0, or at least 32
  bool reset = false;        // jump back to the incoming native tempo instead of matching
  bool held_target = false;  // a given target became the landing tempo

  using Range = std::pair<double, double>;  // lower, upper BPM

  // A range whose lower bound is above its upper bound is refused: no path.
  static std::optional<TempoPath> trajectory(bool overlap, bool strict,
                                             std::optional<double> target_bpm,
                                             std::optional<Range> bpm_range, double current_bpm,
                                             double out_native_bpm, double in_native_bpm,
                                             double land_beat, double earliest_beat);
  // Tries the incoming native tempo, then twice and half of it, for a match without a reset.
  static std::optional<TempoPath> half_double_trajectory(
      bool overlap, bool strict, std::optional<double> target_bpm,
      std::optional<Range> bpm_range, double current_bpm, double out_native_bpm,
      double in_native_bpm, double land_beat, double earliest_beat);
};

namespace TempoMath {
std::optional<double> landing(double current_bpm, double native_bpm, double wanted_bpm);
double reset_landing(double native_bpm, double target_bpm);
// Steps of a glide from x to y BPM: 0 when none is needed, else one per 0.05 %, at least 32.
double glide_steps(double from_bpm, double to_bpm);
}  // namespace TempoMath

}  // namespace kavrel::engine::transition
