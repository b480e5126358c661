// The prompt set architect: a short set built from a DJ's free-text prompt ("2h deep house sunset
// to peak-time techno rave") and a list of candidate tracks, one slot at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/camelot.h"
#include "contracts/json/reader.h"

namespace kavrel::engine::set_plan {

enum class PsychologicalSetShape : std::uint8_t {
  arch_classic = 0,
  upward_curve = 1,
  rollercoaster = 2,
  the_work_out = 3,
  riding_the_waves = 4,
  flat_tracky = 5,
};

enum class PromptManipulationStyle : std::uint8_t {
  balanced_club = 0,
  hypnotic_long_blend = 1,
  dynamic_drop_swap = 2,
  turntablist_cuts_and_scratch = 3,
  stem_vocal_mashup = 4,
  dub_echo_space = 5,
  clean_minimal = 6,
};

std::string_view tag(PsychologicalSetShape shape) noexcept;
std::string_view tag(PromptManipulationStyle style) noexcept;

// What a prompt asks for; every field has a default for a prompt that says nothing about it.
struct ParsedPromptSpec {
  std::string raw_prompt;
  std::uint16_t target_minutes = 60;  // 10..360
  std::vector<std::string> opening_genres;
  std::vector<std::string> peak_genres;
  double min_bpm = 122.0;
  double max_bpm = 128.0;
  std::uint8_t start_energy = 6;  // 1..10
  std::uint8_t peak_energy = 8;
  std::uint8_t end_energy = 7;
  PsychologicalSetShape set_shape = PsychologicalSetShape::arch_classic;
  PromptManipulationStyle manipulation_style = PromptManipulationStyle::balanced_club;
};

struct PromptTrackCandidate {
  std::string id;
  std::string title;
  std::string artist;
  std::string genre;
  double bpm = 0.0;
  std::optional<contracts::CamelotKey> camelot_key;
  std::uint8_t energy = 0;  // 1..10 scale
  double duration_s = 0.0;
  std::vector<std::string> vibe_tags;
};

struct PromptPlannedSlot {
  std::string track_id;
  std::string title;
  std::uint64_t slot_index = 0;
  std::uint8_t target_energy = 0;
  float match_score = 0.0f;  // 0..1
  std::string reason;
};

struct PromptSetPlan {
  ParsedPromptSpec spec;
  std::vector<PromptPlannedSlot> slots;
  double estimated_minutes = 0.0;
};

class PromptSetArchitect {
 public:
  // Never fails; an empty prompt gives every default.
  static ParsedPromptSpec parse_prompt(std::string_view prompt);
  // Never fails; without candidates the plan has no slots and 0 minutes.
  static PromptSetPlan build_set(std::string_view prompt,
                                 const std::vector<PromptTrackCandidate>& candidates);
};

// Compact JSON with the keys of every object in ascending byte order.
std::string to_json(const ParsedPromptSpec& spec);
std::string to_json(const PromptSetPlan& plan);

// A candidate from its object form (each key once, `camelotKey` optional, other keys skipped) or
// from an array of the nine values in field order.
contracts::json::Result<PromptTrackCandidate> read_prompt_candidate(contracts::json::Value v);

}  // namespace kavrel::engine::set_plan
