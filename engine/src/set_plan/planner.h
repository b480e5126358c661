// The set planner's entry: a set-plan request in, the ordered and chaptered set with the reasons
// of every link out (or the reason it cannot be planned).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/ai_plan.h"
#include "contracts/expected.h"
#include "set_plan/crate_arrays.h"
#include "set_plan/director/guided_director.h"
#include "set_plan/director/offline_director.h"

namespace kavrel::engine::set_plan {

struct SetPlanError {
  enum class Kind : std::uint8_t { InvalidRequest, EmptyCrate, StartNotInRequest, Planner };
  Kind kind = Kind::Planner;
  std::string text;  // InvalidRequest and Planner only

  std::string display() const;
  // The code the C interface answers with: "E_INVALID_REQUEST", "E_EMPTY_CRATE", ...
  std::string_view code() const noexcept;
};

struct CrateBuild {
  CrateArrays crate;
  std::vector<contracts::TrackFacts> facts;
  std::vector<contracts::ExcludedTrack> grading_exclusions;
  std::vector<std::string> kept_ids;
};

// Grades every track in order: facts for all, the grading's exclusions, the rest as the crate.
CrateBuild build_crate(const std::vector<contracts::SetPlanTrack>& tracks);

// The tempo pivot and quick-cut settings a prompt asks the guided director for.
SetDirector director_settings(std::string_view prompt, bool anchored);

// A chapter of the offline director as the answer shows it.
contracts::SetPlanChapter chapter(const DirectorChapter& chapter);

contracts::Expected<contracts::SetPlanResponse, SetPlanError> plan(const contracts::SetPlanRequest& request);

}  // namespace kavrel::engine::set_plan
