// The brief of a set: the request's night description turned into flags, a lane policy and the
// target arc (energy, tempo, play length, vocal target and moment over the set).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contracts/ai_plan.h"
#include "set_plan/set_arc.h"
#include "set_plan/style_lane_table.h"

namespace kavrel::engine::set_plan {

enum class BriefShape : std::uint8_t { Arch = 0, Upward = 1, Rollercoaster = 2, Stepped = 3, Waves = 4, Flat = 5 };

// The fixed curve of an occasion played exactly as its preset.
enum class SignatureCurve : std::uint8_t { None, ClubNight, HouseParty, DateNight };

struct PlanBrief {
  bool has_harmony = true;
  double key_priority = 0.0;
  double bpm_tolerance = 0.0;  // percent
  bool has_key_style = true;
  std::uint8_t key_style = 0;  // safe 0, balanced 1, mood 2
  std::uint8_t fixed_byte = 1;
  std::uint8_t ramp_direction = 2;  // 2: no direction
  std::string prompt;
  double length_minutes = 0.0;
  double tempo_low = 0.0;
  double tempo_high = 0.0;
  double surprise = 0.0;
  bool party = false;
  bool fixed_flag = false;
  bool house_party = false;
  bool anthems = false;
  bool sensual = false;
  bool song_window_mode = false;
  bool hook_quota_on = false;
  bool recent_pairs_on = true;
  bool discovery_on = true;
  std::uint8_t pace = 0;  // fast 0, club 1, long_blends 2
  std::uint8_t preview_policy = 0;  // 0 forbidden, 1 allowed, 2 limited
  SetArc arc;
  LanePolicy lane_policy;
  // How the arc was made: the crate's median tempo, the prompt's shape and the occasion curve.
  double crate_median_bpm = 0.0;
  std::optional<BriefShape> shape;
  SignatureCurve signature = SignatureCurve::None;
};

PlanBrief brief_from_request(const contracts::SetPlanRequest& request);

namespace brief {

// One requested phase placed on the set's time line.
struct Window {
  double start = 0.0;
  double end = 0.0;
  double energy = 0.0;
  double lift = 0.0;  // BPM
  std::uint8_t moment = 0;
};

struct EnergyPoint {
  double energy = 0.0;
  std::uint8_t moment = 0;
};

struct ShapePoint {
  double energy = 0.0;
  double tempo = 0.0;
  std::uint8_t moment = 0;
  double change_weight = 0.0;
};

using TempoKeys = std::vector<std::pair<double, double>>;  // (seconds, BPM), ascending

std::vector<Window> windows(const std::vector<contracts::SetPhase>& phases, double length_s);
// Ramps from the tempo in force at each window's start toward that window's target, 40 s per
// BPM and never faster than over 240 s, cut short at the next window.
TempoKeys custom_keys(const std::vector<Window>& windows, const std::vector<double>& targets);
double tempo_at(const TempoKeys& keys, double t);
// Median tempo of the tracks the planner may use (upper middle for an even count; 0 for none).
double crate_median_bpm(const contracts::SetPlanRequest& request);

ShapePoint shape_curve_at(BriefShape shape, double x, double median_bpm);
EnergyPoint club_raw(std::size_t segment, double t);
EnergyPoint club_energy(double t);
EnergyPoint window_energy(const std::vector<Window>& windows, bool party, double t);
EnergyPoint generic(const std::vector<Window>& windows, double t);
EnergyPoint style_curve(contracts::PlanStyle style, double x);

}  // namespace brief
}  // namespace kavrel::engine::set_plan
