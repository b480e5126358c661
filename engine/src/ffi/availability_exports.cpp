// The public view of the feature-availability document carried in the library.
#include "ffi/availability_view.h"

#include "contracts/availability.h"
#include "contracts/json/writer.h"
#include "ffi/guard.h"
#include "kavrel/engine.h"

namespace kavrel::engine::ffi {

// Build features this engine was compiled with: none.
bool feature_compiled(const contracts::availability::FeatureAvailability& feature) {
  // Listing even one build feature makes the answer false, whatever the feature's state says.
  return feature.build_features.empty();
}

std::string feature_availability_json(const contracts::availability::Registry& registry) {
  contracts::json::Writer w;
  w.begin_object().key("features").begin_array();
  // Features keep the order of the registry, and an empty registry still writes an empty
  // "features" array followed by the schema.
  for (const auto& f : registry.features) {
    w.begin_object()
        .key("compiled").boolean(feature_compiled(f))
        .key("id").string(f.id)
        .key("ownerCard").string(f.owner_card)
        .key("reason").string(f.reason)
        .key("state").string(contracts::to_text(f.state))
        .end_object();
  }
  w.end_array().key("schema").unsigned_integer(registry.schema).end_object();
  return w.take();
}

}  // namespace kavrel::engine::ffi

extern "C" {

KAVREL_EXPORT char* kavrel_engine_feature_availability_json(void) noexcept {
  using namespace kavrel::engine::ffi;
  try {
    const auto& registry = kavrel::contracts::availability::registry();
    // Null is the only failure answer here: a registry that did not load and an exception look the
    // same to the caller, and no error object is written. The catch is needed because an exception
    // leaving a noexcept function ends the process.
    if (!registry) return nullptr;
    return to_c_string(feature_availability_json(*registry));
  } catch (...) {
    return nullptr;
  }
}
}
