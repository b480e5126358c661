/*
 * Polls the bindings and passes the frame on only when they report one as received.
 */
#include "state/telemetry/telemetry_port.h"

#include "ffi/kavrel_bindings.h"

namespace kavrel::app {

std::shared_ptr<const TelemetryFrame> BindingsTelemetryPort::poll() {
  std::shared_ptr<const TelemetryFrame> frame = bindings_.pollFrame();
  return bindings_.frameReceived() ? frame : nullptr;
}

}  // namespace kavrel::app
