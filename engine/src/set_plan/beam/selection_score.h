// Scores of what the gates admit: a track as the opener of a set, and a candidate as the next
// track after the last placed one. A link score is a sum of small terms, each of which may set a
// reason bit that the planner reports.
#pragma once

#include <cstdint>

#include "set_plan/beam/path_state.h"
#include "set_plan/beam/selection.h"
#include "set_plan/crate_arrays.h"
#include "set_plan/reason_bits.h"
#include "set_plan/set_arc.h"

namespace kavrel::engine::set_plan {

struct ScoreContext;

// Slot flags the guided director passes: no final slot, no pin, every moment judged as it is.
inline constexpr std::uint32_t kNeutralSlotFlags = 0xFF0000;

struct LinkScore {
  double score = 0.0;  // the total; 0 when it is not a finite number
  ReasonBits reasons = 0;
  double gate_penalty = 0.0;
  double landing_bpm = 0.0;
  LinkSketch sketch;
};

// SplitMix64 finaliser over `x` (the step constant is added first).
std::uint64_t splitmix64(std::uint64_t x) noexcept;

struct SelectionScore {
  static double opener(std::int32_t track, const ArcPoint& point, const CrateArrays& crate,
                       const ScoreContext& context, std::uint32_t slot_flags);

  static LinkScore link(std::int32_t last, std::int32_t candidate, const PathState& path,
                        const ArcPoint& point, const CrateArrays& crate, float gate_penalty,
                        const LinkSketch& sketch, const ScoreContext& context,
                        std::uint32_t slot_flags);

  static double vocal_record_count(std::int32_t track, const CrateArrays& crate);
};

}  // namespace kavrel::engine::set_plan
