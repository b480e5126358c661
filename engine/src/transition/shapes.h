#pragma once
// Lane curves of one deck: seven piecewise-linear automation lanes over plan beats plus stem
// change points, and their sampling into the ControlKey list of a DeckLane.

#include <cstdint>
#include <vector>

#include "transition/plan.h"

namespace kavrel::engine::transition {

struct ShapeNode {
  double beat = 0.0;
  float value = 0.0f;
  float ramp_ms = 10.0f;  // carried and merged, never sampled
};

struct ShapeKnot {
  double beat = 0.0;
  std::uint8_t stems = 15;  // mask from this beat on; 15 is the whole track
  float ramp_ms = 40.0f;
};

using ShapeLane = std::vector<ShapeNode>;

struct LaneCurves {
  ShapeLane low, mid, high, filter, gain, delay, reverb;
  std::vector<ShapeKnot> knots;

  // Two nodes per lane at 0 and `length` holding the lane's neutral value; no knots.
  static LaneCurves neutral(double length);
};

// The value of a curve at a plan beat; 0 for a curve without nodes.
float lane_value(const ShapeLane& lane, double beat);
// Sorted (stable, total order) with nodes at one beat merged: equal values collapse into one,
// different values become a sixteenth-of-a-beat ramp where there is room, else a vertical step.
ShapeLane shape_lane(ShapeLane nodes);
// The pointwise minimum of two curves, with a node at every crossing.
ShapeLane shape_capped(const ShapeLane& a, const ShapeLane& b);
// The deck's keys: one at every node and knot beat, gaps filled every 4 beats, unchanged keys
// dropped unless keep_all; a knot gives two keys at its beat (before and after the mask change).
std::vector<ControlKey> shape_keys_with_knots(const LaneCurves& curves, bool keep_all,
                                              double tempo_bpm);

}  // namespace kavrel::engine::transition
