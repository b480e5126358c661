#pragma once
// The single entry point of shaping: a chosen move becomes an executable TransitionPlan. Cut-style
// moves go to the cut shapers; overlap moves are drawn here as lane curves over the overlap and a
// tail, sampled into keys, and (with both level profiles known) rebuilt shallower while the
// forecast room level sags or bulges.

#include <cstdint>

#include "transition/guards/guards.h"
#include "transition/plan.h"
#include "transition/shape_input.h"
#include "transition/shapes.h"

namespace kavrel::engine::transition {

namespace MoveShapes {
TransitionPlan build(const ShapeBuildInput& in);
// One overlap plan: `duck` shapes eq_swap, `in_level` bass_swap, `tail` is bass_swap's tail.
TransitionPlan build_overlap_once(const ShapeBuildInput& in, float duck, float in_level,
                                  double tail);
// The incoming gain steps of phrase_blend and double_drop.
ShapeLane ladder_nodes(std::uint32_t seed, double overlap);
// The level profile as the room forecast reads it.
StemProfile stem_profile(const LevelProfile& levels);
}  // namespace MoveShapes

}  // namespace kavrel::engine::transition
