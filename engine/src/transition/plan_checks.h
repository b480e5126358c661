#pragma once
// Checks and rewrites of a built plan: the vocal-safe rewrite around the arrival, the level dip
// before a cut-style hand-over, one loudness penalty, and whether the plan keeps the room's level.

#include <optional>

#include "transition/plan.h"
#include "transition/plan_loudness.h"

namespace kavrel::engine::transition {

// A copy with `vocal_safe` set; overlap moves get the incoming mids and highs held down until
// half a beat before the arrival and the outgoing ones closed over the beat around it.
TransitionPlan applying_vocal_safe(const TransitionPlan& plan);
// How far the outgoing level sinks before a cut-style hand-over, in dB (0 for overlap moves).
std::optional<double> pre_roll_dip(const TransitionPlan& plan, const TrackStructure& out);
// A non-negative penalty; +infinity when the plan cannot be measured.
double loudness_cost(const TransitionPlan& plan, const TrackStructure& out,
                     const TrackStructure& in,
                     std::optional<LoudnessForecast> forecast = std::nullopt);
bool holds_the_room(const TransitionPlan& plan, const TrackStructure& out,
                    const TrackStructure& in, bool skip_section_test,
                    std::optional<LoudnessForecast> forecast = std::nullopt);

}  // namespace kavrel::engine::transition
