// What the gates and scores read besides the crate and the path: per-track tables computed once
// from the crate and the listener signals, pair lookups keyed by crate index, and the flags of
// the brief.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "set_plan/brief.h"
#include "set_plan/crate_arrays.h"
#include "set_plan/crowd_memory.h"
#include "set_plan/reason_bits.h"
#include "set_plan/score_config.h"

namespace kavrel::engine::set_plan {

// A pair of crate indexes packed as from × 65536 + (to mod 65536).
constexpr std::uint32_t pair_key(std::uint32_t from, std::uint32_t to) noexcept {
  return from * 65536u + (to % 65536u);
}

using IdPair = std::pair<std::string, std::string>;

struct TrackSignal {
  std::optional<double> last_played;  // seconds, on the clock of SignalsSnapshot::now
  float operator_prior = 0.0f;
  bool loved = false;
  bool proven = false;
  std::uint8_t rating = 0;  // 0 none
};

struct RecentPair {
  std::string from;
  std::string to;
  std::uint32_t age = 0;  // nights
};

// What the listeners and the operator said about tracks and pairs.
struct SignalsSnapshot {
  std::vector<std::string> recent_ids;  // newest first
  std::vector<RecentPair> recent_pairs;
  std::map<std::string, TrackSignal, std::less<>> tracks;
  std::map<IdPair, std::uint64_t> pair_counts;
  std::map<IdPair, float> pair_priors;
  double now = 0.0;
};

struct TestedPair {
  std::string from;
  std::string to;
  float score = 0.0f;
};

// The inputs of the score context that other producers fill; the planner leaves them empty.
struct ScoreExtras {
  SignalsSnapshot signals;
  std::vector<TestedPair> tested_pairs;
  std::vector<IdPair> vetoed_pairs;
  std::optional<StyleLane> avoided_lane;
  std::map<std::int32_t, double> reserved_times;  // crate index → earliest arc position
  std::optional<std::int32_t> reserved_closer;
  std::optional<CrowdMemoryProfile> crowd_memory;
};

struct ScoreTables {
  std::vector<float> lane_percentile;
  std::vector<float> track_prior;
  std::vector<ReasonBits> track_reasons;
  std::vector<float> loved_rating;
  std::vector<float> rating_score;
  std::vector<bool> loved;
  std::vector<bool> loved_or_proven;
  std::vector<bool> played_today;
  std::vector<bool> recent;
  std::vector<double> reserved_at;
  std::vector<bool> clean_duplicate;
  std::vector<float> harmonic_density;
  std::vector<float> crowd_track_delta;   // empty without venue memory
  std::vector<float> crowd_opener_delta;  // empty without venue memory
  std::unordered_set<std::uint32_t> recent_pairs;
  std::unordered_map<std::uint32_t, std::uint64_t> pair_counts;
  std::unordered_map<std::uint32_t, float> pair_priors;
  std::unordered_set<std::uint32_t> crowd_pairs;
  std::size_t count = 0;
  double familiarity_weight = 0.0;
  double surprise = 0.0;
  double discovery_share = 0.0;
  std::int32_t now_playing = -1;
  std::int32_t reserved_closer = -1;
  std::uint32_t hook_mask = 0;
  bool hook_quota_on = false;
  bool recent_pairs_on = true;
  bool discovery_on = true;

  static ScoreTables build(const CrateArrays& crate, const PlanBrief& brief,
                           const LanePolicy& lanes, const SignalsSnapshot& signals,
                           const ScoreConfig& config,
                           const std::map<std::int32_t, double>& reserved_times,
                           std::optional<std::int32_t> reserved_closer,
                           const std::optional<CrowdMemoryProfile>& crowd_memory);
};

struct ScoreContext {
  bool has_harmony = true;
  double key_priority = 0.0;
  double bpm_tolerance = 0.0;
  bool has_key_style = true;
  std::uint8_t key_style = 0;
  std::uint8_t ramp_direction = 2;
  ScoreTables tables;
  double lane_weight = 0.25;
  std::uint32_t lane_avoid_mask = 0;
  std::uint32_t lane_party_hook_mask = 0;
  std::uint32_t lane_secondary_mask = 0;
  std::uint32_t hook_mask = 0;
  bool family_safe = false;
  std::unordered_map<std::uint32_t, float> pair_lab;
  std::unordered_set<std::uint32_t> vetoed;
  std::unordered_set<std::int32_t> exempt;
  ScoreConfig config;
  std::uint64_t seed = 0;
  double tempo_low = 0.0;
  double tempo_high = 0.0;
  std::uint32_t avoid_mask = 0;
  std::uint32_t party_hook_mask = 0;
  std::uint32_t secondary_mask = 0;
  bool party = false;
  bool fixed_flag = false;
  bool hype = false;
  bool song_window_mode = false;
  bool special_admitted = false;
  std::uint8_t pace = 0;
  std::uint8_t preview_policy = 0;
  std::uint8_t avoided_lane = 255;  // 255 none

  static ScoreContext make(const PlanBrief& brief, const LanePolicy& lanes,
                           const CrateArrays& crate, std::uint64_t seed,
                           const ScoreConfig& config, const ScoreExtras& extras = {});
};

}  // namespace kavrel::engine::set_plan
