#pragma once
// The controller's routine pack port served by the routine pack service of that controller.

#include <memory>

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class RoutinePackService;

class RoutinePackServicePort final : public RoutinePackPort {
 public:
  explicit RoutinePackServicePort(RoutinePackService& service) : service_(service) {}
  // Builds the port over the controller's service (the service is made, and its files read, now).
  static RoutinePackFactory factory();

  std::optional<RoutineEntry> overlayForTrack(const KavrelTrack& track) override;
  bool keepSyncOnLoad(KavrelDeckId deck) override;
  std::optional<double> firstBeatForTrack(const KavrelTrack& track) override;
  void onTrackLoadedToDeck(KavrelDeckId deck, const KavrelTrack& track) override;
  void triggerHotCuePad(KavrelDeckId deck, int pad, bool pressed) override;
  void clearHotCuePad(KavrelDeckId deck, int pad) override;
  void recordDeckQuantizeCommand(KavrelDeckId deck, double beats) override;
  double storedQuantizeBeats(KavrelDeckId deck) override;
  double defaultQuantizeBeats() override;
  QString resolveRecordingOutputPath() override;
  std::vector<KavrelTrack> persistedCatalogTracks() override;

 private:
  RoutinePackService& service_;
};

}  // namespace kavrel::app
