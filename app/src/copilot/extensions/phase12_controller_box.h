#pragma once
// The per-controller box of the controller extensions: a child object of the controller, made
// by the first operation that needs it and released with the controller.

#include <QObject>
#include <QString>

#include <map>
#include <set>

#include "controller/controller_state.h"
#include "library/kavrel_track.h"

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
  // Per track id: the registered stem files and the stem track records built for them.
  std::map<QString, std::map<KavrelStemRole, QString>> stemPaths;
  std::map<QString, std::map<KavrelStemRole, KavrelTrack>> stemTracks;
  // The track ids whose separation runs.
  std::set<QString> separating;

 private:
  explicit Phase12ControllerBox(KavrelController& controller);
};

}  // namespace kavrel::app
