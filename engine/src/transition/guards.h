#pragma once
// How loud the room will be during a planned transition, estimated from the lanes and each
// track's stem power profile without rendering audio.

#include "transition/plan.h"

namespace kavrel::engine::transition {

struct StemProfile {
  double drums = 0.0;   // linear power of each stem
  double bass = 0.0;
  double melody = 0.0;
  double vocals = 0.0;
  double level_db = 0.0;
};

struct RmsForecast {
  double dip_db = 0.0;
  double bulge_db = 0.0;
  double step_db = 0.0;
  double level_gap_db = 0.0;
};

namespace PlanGates {
// Linear power of one deck's lane sample; 0 for a silent or disabled deck.
double deck_power(const ControlKey& sample, const StemProfile& profile, bool enabled);
// Walks the plan in quarter beats and compares sliding three-second windows with the levels
// before and after it. The plan must pass TransitionPlan::sampling_is_bounded.
RmsForecast sliding_rms_forecast(const TransitionPlan& plan, const StemProfile& out,
                                 const StemProfile& in);
}  // namespace PlanGates

}  // namespace kavrel::engine::transition
