#pragma once
// The controller's deck performance port served by the deck performance service of that controller.

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class ProDjDeckFxService;

class ProDjDeckFxServicePort final : public DeckFxPort {
 public:
  explicit ProDjDeckFxServicePort(ProDjDeckFxService& service) : service_(service) {}
  // Builds the port over the controller's service (the service is made, and its file read, now).
  static DeckFxFactory factory();

  bool trackLoadLock() override;
  bool autoCue() override;
  void toggleSyncDeck(KavrelDeckId deck) override;
  void enableSyncDeck(KavrelDeckId deck) override;
  void disableSyncDeck(KavrelDeckId deck) override;
  void onTrackLoaded(KavrelDeckId deck, const KavrelTrack& track) override;
  void onDeckTrackLoaded(KavrelDeckId deck, bool keepSync) override;
  void pushLiveBeatgrid(KavrelDeckId deck) override;

 private:
  ProDjDeckFxService& service_;
};

}  // namespace kavrel::app
