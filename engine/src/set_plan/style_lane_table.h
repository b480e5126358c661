// Genre → style lane, whole-word tests, and the lane policy of a set request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "set_plan/style_lane.h"

namespace kavrel::contracts {
struct SetPlanRequest;
}

namespace kavrel::engine::set_plan {

struct LaneMatch {
  StyleLane lane = StyleLane::Unknown;
  float confidence = 0.0f;
};

// Which lanes a set is about, which it admits beside them and which count as hooks.
struct LanePolicy {
  double weight = 0.25;  // largest share of secondary lanes
  std::uint32_t avoid_mask = 0;
  std::uint32_t party_hook_mask = 0;
  std::uint32_t secondary_mask = 0;
  std::uint32_t hook_mask = 0;
  bool family_safe = false;
};

namespace style_lane_table {

// The lane of a free-text genre: exact names, unknown markers, then keywords in a fixed order.
LaneMatch lane(const std::optional<std::string>& genre);
LaneMatch lane(std::string_view genre);

// True when `needle` occurs in `text` with no letter or digit right before or after it.
bool words(std::string_view text, std::string_view needle);

// The lane policy of the request's moods and prompt, given the brief's party flag.
LanePolicy policy(const contracts::SetPlanRequest& request, bool party);

}  // namespace style_lane_table
}  // namespace kavrel::engine::set_plan
