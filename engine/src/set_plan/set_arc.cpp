/*
 * Picks the arc point in force at a given time by stepping through the ascending points without
 * blending them.
 */
#include "set_plan/set_arc.h"

namespace kavrel::engine::set_plan {

ArcPoint SetArc::at(double t) const {
  ArcPoint p;
  if (points.empty()) {
    p.target_energy = 0.65;
    p.target_bpm = default_bpm;
    p.play_length_s = 180.0;
    p.vocal_target = 0.45;
    p.change_weight = 0.0;
    p.moment = 5;
  } else {
    const ArcPoint* chosen = &points.front();
    for (const ArcPoint& q : points) {
      // The negated comparison also stops on a NaN time, which keeps the first point.
      if (!(t >= q.position_s)) break;
      chosen = &q;
    }
    p = *chosen;
    if (p.target_bpm <= 0.0) p.target_bpm = default_bpm;
  }
  p.position_s = t;
  return p;
}

}  // namespace kavrel::engine::set_plan
