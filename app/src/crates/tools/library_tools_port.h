#pragma once
// The controller's library tools port served by the library tools service of that controller.

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class ProLibraryEditService;

class ProLibraryEditToolsPort final : public LibraryToolsPort {
 public:
  explicit ProLibraryEditToolsPort(ProLibraryEditService& service) : service_(service) {}
  // Builds the port over the controller's service (the service is made, and its file read, now).
  static LibraryToolsFactory factory();

  void recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) override;
  // The playback-rate watch belongs to the diagnostics service; nothing samples it yet.
  void samplePlaybackRate(KavrelDeckId, bool, double, double) override {}

 private:
  ProLibraryEditService& service_;
};

}  // namespace kavrel::app
