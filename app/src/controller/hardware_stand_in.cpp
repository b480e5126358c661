/*
 * Keeps the hardware owner's status and browse position, raising changed() on start() and on each
 * browse step, until dispose() stops it for good without a signal.
 */
#include "controller/hardware_stand_in.h"

#include <algorithm>

namespace kavrel::app {

HardwareController::HardwareController(HardwareAppActions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {}

void HardwareController::start() {
  if (disposed_) return;
  status_ = HardwareUnavailable{kUnavailableReason};
  notify();
}

void HardwareController::dispose() {
  if (disposed_) return;
  status_ = HardwareStopped{};
  disposed_ = true;
}

void HardwareController::stepBrowseIndex(int ticks, int rowCount) {
  if (disposed_) return;
  // With no rows this is 0, which keeps the clamp's bounds in order.
  const int last = std::max(0, rowCount - 1);
  selectedBrowseIndex_ = std::clamp(selectedBrowseIndex_ + ticks, 0, last);
  ++browseStepCount_;
  notify();
}

}  // namespace kavrel::app
