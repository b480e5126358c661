// Cuts the plannable part of a crate into at most four chapters by ascending energy (Warmup,
// Build, Peak, "Reset & Close"), each with its target energy and tempo, preferred lanes, track
// ids and a few alternatives. No randomness and no scores: the same crate gives the same chapters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "set_plan/brief.h"
#include "set_plan/crate_arrays.h"
#include "set_plan/set_arc.h"
#include "set_plan/style_lane.h"

namespace kavrel::engine::set_plan {

enum class ChapterRole : std::uint8_t { Opener, Warmup, Build, Peak, Release, Reset, Groove, Closer };

// The variant name ("Opener", "Warmup", ...).
std::string_view chapter_role_name(ChapterRole role) noexcept;

struct DirectorChapter {
  std::string name;
  ChapterRole role = ChapterRole::Warmup;
  std::optional<double> target_bpm;
  double target_energy = 0.0;
  std::vector<StyleLane> preferred_lanes;
  std::vector<std::string> track_keys;
  std::vector<std::string> alternatives;
  bool reset_before = false;
  std::vector<std::string> moment_tags;
};

struct DirectorMoment {
  std::string chapter_name;
  std::string label;
  std::size_t chapter_index = 0;
  bool is_reset = false;
};

struct OfflineChapterPlan {
  std::string schema = "chapterSchema.v1";
  std::string summary;
  std::vector<DirectorChapter> chapters;
  std::vector<DirectorMoment> moments;
  std::string note;
};

struct OfflineDeterministicDirector {
  static OfflineChapterPlan plan_from_arrays(const CrateArrays& crate, const PlanBrief& brief,
                                             const SetArc& arc);
};

}  // namespace kavrel::engine::set_plan
