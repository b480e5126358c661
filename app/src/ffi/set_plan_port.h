#pragma once
// The set planner of the engine library behind a port: the typed request is written as the
// planner's request document, the answer read back strictly into a typed outcome. The port never
// throws: every failure becomes a SetPlanFailed with a stable code.

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>

#include "ffi/feature_bindings.h"
#include "ffi/native_loader.h"
#include "ffi/set_plan_request.h"

namespace kavrel::app {

class SetPlanPort {
 public:
  virtual ~SetPlanPort() = default;
  // Synchronous, on the calling thread.
  virtual SetPlanOutcome plan(const SetPlanRequest& request) = 0;
};

class NativeSetPlanPort final : public SetPlanPort {
 public:
  // Opens the engine library with a loader of its own (the default one without `loader`).
  explicit NativeSetPlanPort(std::optional<NativeLoader> loader = {});
  SetPlanOutcome plan(const SetPlanRequest& request) override;
  bool hasBindings() const { return bindings_ != nullptr; }

 private:
  std::shared_ptr<const AiPlanBindings> bindings_;
};

// The planner's request document, keys in the planner's order. Numbers are kept as they are,
// non-finite ones included: writing refuses them.
nlohmann::ordered_json encodeSetPlanRequest(const SetPlanRequest& request);
// The document as JSON text, or none when it holds a value JSON cannot represent.
std::optional<std::string> writeSetPlanRequest(const nlohmann::ordered_json& document);
// The parsed answer as an outcome; any deviation gives E_INVALID_RESPONSE.
SetPlanOutcome decodeSetPlanOutcome(const nlohmann::json& answer);

}  // namespace kavrel::app
