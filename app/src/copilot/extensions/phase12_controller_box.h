#pragma once
// The per-controller box of the controller extensions: a child object of the controller, made
// by the first operation that needs it and released with the controller.

#include <QObject>
#include <QString>

namespace kavrel::app {

class KavrelController;

class Phase12ControllerBox final : public QObject {
  Q_OBJECT

 public:
  // The controller's box, made on first use.
  static Phase12ControllerBox& of(KavrelController& controller);
  // The controller's box when one was made.
  static const Phase12ControllerBox* find(const KavrelController& controller);

  // Last master limiter gain reduction from telemetry.
  double limiterGainReductionDb = 0;

 private:
  explicit Phase12ControllerBox(KavrelController& controller);
};

}  // namespace kavrel::app
