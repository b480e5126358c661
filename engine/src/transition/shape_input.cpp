/*
 * Starts a TransitionPlan from the caller's input by plain copying, with no checks or computed
 * values.
 */
#include "transition/shape_input.h"

namespace kavrel::engine::transition {

TransitionPlan plan_from_input(const ShapeBuildInput& in) {
  TransitionPlan p;
  p.tempo = in.tempo;
  p.fingerprint = in.fingerprint;
  p.fingerprint_kept = in.fingerprint;
  p.origin = in.origin;
  // A null track pointer is accepted and leaves that id at the plan's default.
  if (in.out) p.outgoing_id = in.out->intel.track_id;
  if (in.in) p.incoming_id = in.in->intel.track_id;
  p.exit_label = in.exit_label;
  p.arrival_label = in.arrival_label;
  p.out_start_beat = in.out_start_beat;
  p.skip_grid_checks = in.skip_grid_checks;
  p.vocal_safe = in.vocal_safe;
  p.exit_fx = in.exit_fx;
  p.move = in.move;
  return p;
}

}  // namespace kavrel::engine::transition
