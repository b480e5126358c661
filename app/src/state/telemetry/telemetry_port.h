#pragma once
// The one telemetry call the engine session makes each frame.

#include <memory>

#include "state/telemetry/telemetry_frame.h"

namespace kavrel::app {

class KavrelBindings;

class TelemetryPort {
 public:
  virtual ~TelemetryPort() = default;
  // The frame of this poll, or null when none arrived.
  virtual std::shared_ptr<const TelemetryFrame> poll() = 0;
};

// Polls through the bindings, which decode the frame and confirm pending deck loads first.
class BindingsTelemetryPort final : public TelemetryPort {
 public:
  explicit BindingsTelemetryPort(KavrelBindings& bindings) : bindings_(bindings) {}
  std::shared_ptr<const TelemetryFrame> poll() override;

 private:
  KavrelBindings& bindings_;
};

}  // namespace kavrel::app
