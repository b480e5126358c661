#pragma once
// The controller's performance pads port served by the performance pads service of that controller.

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class PerformancePadsService;

class PerformancePadsServicePort final : public PerformancePadsPort {
 public:
  explicit PerformancePadsServicePort(PerformancePadsService& service) : service_(service) {}
  // Builds the port over the controller's service (the service is made now).
  static PerformancePadsFactory factory();

  void triggerStemPadFx(KavrelDeckId deck, int pad, bool pressed) override;

 private:
  PerformancePadsService& service_;
};

}  // namespace kavrel::app
