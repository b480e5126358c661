/*
 * Adapts two services of one controller to the port: plays go to the first, playback-rate samples
 * to the second.
 */
#include "crates/tools/library_tools_port.h"

#include "crates/diagnostics/diagnostics_snapshot_service.h"
#include "crates/tools/pro_library_edit_service.h"

namespace kavrel::app {

LibraryToolsFactory ProLibraryEditToolsPort::factory() {
  // Captures nothing: the controller arrives with the call. The port keeps plain references, so
  // both services must outlive it.
  return [](KavrelController& controller) -> std::shared_ptr<LibraryToolsPort> {
    return std::make_shared<ProLibraryEditToolsPort>(ProLibraryEditService::of(controller),
                                                     DiagnosticsSnapshotService::of(controller));
  };
}

void ProLibraryEditToolsPort::recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) {
  service_.recordHistoryPlay(deck, track);
}

void ProLibraryEditToolsPort::samplePlaybackRate(KavrelDeckId deck, bool playing, double tempoRatio, double playheadS) {
  (void)diagnostics_.samplePlaybackRate(deck, playing, tempoRatio, playheadS);
}

}  // namespace kavrel::app
