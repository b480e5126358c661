/*
 * Hands stem pad presses from the controller's port to its pads service, which is looked up, or
 * made, when the returned factory runs, not when factory() does.
 */
#include "performance/pads/performance_pads_port.h"

#include "performance/pads/performance_pads_service.h"

namespace kavrel::app {

PerformancePadsFactory PerformancePadsServicePort::factory() {
  return [](KavrelController& controller) -> std::shared_ptr<PerformancePadsPort> {
    return std::make_shared<PerformancePadsServicePort>(PerformancePadsService::of(controller));
  };
}

void PerformancePadsServicePort::triggerStemPadFx(KavrelDeckId deck, int pad, bool pressed) {
  service_.triggerStemPadFx(deck, pad, pressed);
}

}  // namespace kavrel::app
