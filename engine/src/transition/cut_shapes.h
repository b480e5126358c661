#pragma once
// Cut-style exits: the switch from one track to the other lands at one point (plan beat 4, or
// after the filter sweep), the outgoing deck leaving on an effect or none. CutAlign measures how
// far a track's kicks sit from its beat grid and shifts a finished cut so it lands on the kick.

#include <cstdint>
#include <optional>
#include <span>

#include "transition/plan.h"
#include "transition/shape_input.h"

namespace kavrel::engine::transition {

namespace MoveShapesCut {
TransitionPlan simple_cut(const ShapeBuildInput& in);
TransitionPlan vinyl_brake(const ShapeBuildInput& in);
TransitionPlan signature_wash(const ShapeBuildInput& in);
TransitionPlan quartic_filter_exit(const ShapeBuildInput& in);
TransitionPlan echo_exit(const ShapeBuildInput& in);
// The shaper of a cut-style move and exit effect.
TransitionPlan build(const ShapeBuildInput& in);
}  // namespace MoveShapesCut

struct LowAlignment {
  double offset_ms = 0.0;  // positive when the kicks come after the grid beats
  double coherence = 0.0;  // 0..1
  std::uint64_t onsets = 0;
};

namespace CutAlign {
// Bins of the low envelope per second.
inline constexpr double bins_per_second = 150.0;
std::optional<LowAlignment> measure_low_bins(std::span<const std::uint8_t> envelope,
                                             std::span<const double> beat_times_s,
                                             std::int64_t center, std::int64_t window);
// A cut-style plan shifted by the two measured offsets; other moves come back unchanged.
TransitionPlan aligned(const TransitionPlan& plan, double out_offset_ms, double in_offset_ms);
}  // namespace CutAlign

}  // namespace kavrel::engine::transition
