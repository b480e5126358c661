// A set plan port that answers the first `count` requested tracks (excluded ones skipped) in
// request order, each measured, fitting the energy target and four minutes after the last, all
// in one "Warm-Up" chapter; or the failure it holds. It keeps every request.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "ffi/set_plan_port.h"

namespace kavrel::app::test {

class ScriptedSetPlanPort final : public SetPlanPort {
 public:
  int count = 4;
  std::optional<SetPlanFailed> failure;
  std::vector<SetPlanRequest> requests;
  // Told of each request as it arrives.
  std::function<void(const SetPlanRequest&)> onPlan;
  SetPlanOutcome plan(const SetPlanRequest& request) override {
    requests.push_back(request);
    if (onPlan) onPlan(request);
    if (failure) return *failure;
    SetPlanOk ok;
    for (const SetPlanTrack& t : request.tracks) {
      if (ok.plannedOrder.size() == count) break;
      if (request.exclude.contains(t.id)) continue;
      ok.plannedOrder << t.id;
      ok.facts.push_back({t.id, SetPlanFactGrade::measured});
      ok.why.push_back({t.id, 0.7, {QStringLiteral("energy_fit")}});
      ok.startSeconds.push_back(240.0 * static_cast<double>(ok.startSeconds.size()));
    }
    ok.chapters.push_back({QStringLiteral("Warm-Up"), ok.plannedOrder});
    return ok;
  }
};

}  // namespace kavrel::app::test
