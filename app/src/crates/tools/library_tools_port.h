#pragma once
// The controller's library tools port served by the library tools service of that controller
// (the play history) and its diagnostics service (the playback-rate watch).

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class DiagnosticsSnapshotService;
class ProLibraryEditService;

class ProLibraryEditToolsPort final : public LibraryToolsPort {
 public:
  ProLibraryEditToolsPort(ProLibraryEditService& service, DiagnosticsSnapshotService& diagnostics)
      : service_(service), diagnostics_(diagnostics) {}
  // Builds the port over the controller's service (the service is made, and its file read, now).
  static LibraryToolsFactory factory();

  void recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) override;
  void samplePlaybackRate(KavrelDeckId deck, bool playing, double tempoRatio, double playheadS) override;

 private:
  ProLibraryEditService& service_;
  DiagnosticsSnapshotService& diagnostics_;
};

}  // namespace kavrel::app
