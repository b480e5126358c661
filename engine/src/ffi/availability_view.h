#pragma once
// The public view of the feature-availability registry that the feature export writes.

#include <string>

#include "contracts/availability.h"

namespace kavrel::engine::ffi {

// True for a feature that lists no build features: this engine is compiled with none.
bool feature_compiled(const contracts::availability::FeatureAvailability& feature);

// {"features":[{"compiled","id","ownerCard","reason","state"}...],"schema":N}
std::string feature_availability_json(const contracts::availability::Registry& registry);

}  // namespace kavrel::engine::ffi
