// Grading of one requested track: its crate row, how well each fact is known, and whether it
// can be planned at all.
#pragma once

#include <optional>

#include "contracts/ai_plan.h"
#include "set_plan/crate_arrays.h"

namespace kavrel::engine::set_plan {

struct GradedTrack {
  CrateRow row;
  contracts::TrackFacts facts;
  std::optional<contracts::ExcludedTrack> excluded;  // "bpm_unknown" or "too_short"
};

GradedTrack grade_track(const contracts::SetPlanTrack& track);

// A double in single precision, rounded to nearest as the hardware does (values past the
// largest float become infinite rather than undefined).
float to_f32(double v) noexcept;

}  // namespace kavrel::engine::set_plan
