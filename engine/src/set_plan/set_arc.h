// The target arc of a set: what the set should be like at each position.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kavrel::engine::set_plan {

// A window of tracks over which the link score weighs lane strength.
struct ArcWindow {
  std::uint64_t tracks = 0;
  double start_s = 0.0;
  std::int32_t lane_strength = 0;
};

// Targets that steer the link score toward a planned moment. No arc the planner builds carries
// one; the block is here for producers that steer a set by hand.
struct ArcSteering {
  double energy_target = 0.0;
  double energy_window = 0.0;
  bool tempo_steered = false;
  double tempo_target = 0.0;
  double tempo_window = 0.0;
  std::uint32_t lane_mask = 0;
  double lane_window = 0.0;
  double sound_band_low = 0.0;
  double sound_band_high = 0.0;
  double vocal_min = 0.0;
  double vocal_max = 1.0;
  double closer_demand = 0.0;
  std::set<std::int32_t> song_hashes;  // looked up with a candidate's raw song hashes
};

struct ArcPoint {
  // (least tracks between two hooks, distance from the last hook that earns the spacing bonus)
  std::optional<std::pair<std::uint32_t, std::uint32_t>> hook_gaps;
  std::optional<ArcWindow> window;
  std::optional<ArcSteering> steering;
  double position_s = 0.0;
  double target_energy = 0.0;
  double target_bpm = 0.0;  // 0 or less: none
  double play_length_s = 0.0;
  double vocal_target = 0.0;
  double change_weight = 0.0;
  std::uint8_t moment = 0;
};

struct SetArc {
  std::optional<double> length_s;
  std::vector<ArcPoint> points;  // ascending in position_s
  std::set<std::int32_t> members;
  double default_bpm = 0.0;

  // The last point at or before `t` (the first one before all points), not interpolated, with
  // position_s = t and a missing tempo replaced by default_bpm.
  ArcPoint at(double t) const;
};

}  // namespace kavrel::engine::set_plan
