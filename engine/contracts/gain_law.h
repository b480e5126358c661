#pragma once

#include <utility>

namespace kavrel::contracts {

// Gains of the two crossfader sides (side a first, then side b) for a crossfader position 0..1,
// a contour 0..1 (0 constant-power sine law, 0.5 both sides full in the middle, 1 scratch cut)
// and a cut-in 0..0.1 (dead zone at each end of the travel). Inputs outside their ranges are
// clamped; NaN is not rejected. Pure, allocation free and safe on the render thread.
std::pair<float, float> crossfader_gains(float position, float contour, float cut_in) noexcept;

}  // namespace kavrel::contracts
