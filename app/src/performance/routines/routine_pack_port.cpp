/*
 * Connects the controller's routine pack port to the RoutinePackService of the same controller.
 * Calls are passed straight on; the overlay lookup also reshapes its answer, and the quantize and
 * sync getters read the service's public fields. The port keeps no state of its own and holds the
 * service by reference, so the service must outlive it.
 */
#include "performance/routines/routine_pack_port.h"

#include "performance/routines/routine_pack_service.h"

namespace kavrel::app {

RoutinePackFactory RoutinePackServicePort::factory() {
  return [](KavrelController& controller) -> std::shared_ptr<RoutinePackPort> {
    // The service is fetched when the controller calls the factory, not when factory() is called,
    // so each controller gets its own.
    return std::make_shared<RoutinePackServicePort>(RoutinePackService::of(controller));
  };
}

std::optional<RoutineEntry> RoutinePackServicePort::overlayForTrack(const KavrelTrack& track) {
  const std::optional<RoutineTrackEntry> entry = service_.overlayForTrack(&track);
  if (!entry) return std::nullopt;
  // The manifest's bare id gets the prefix that packTrack gives library tracks, so the controller
  // can compare the two.
  return RoutineEntry{QStringLiteral("routine_") + entry->id, entry->memoryCueS};
}

std::optional<double> RoutinePackServicePort::firstBeatForTrack(const KavrelTrack& track) {
  return service_.firstBeatForTrack(&track);
}

bool RoutinePackServicePort::keepSyncOnLoad(KavrelDeckId deck) {
  return service_.keepSyncOnLoad[static_cast<std::size_t>(deckIndex(deck))];
}

std::vector<KavrelTrack> RoutinePackServicePort::persistedCatalogTracks() { return service_.persistedCatalogTracks(); }

void RoutinePackServicePort::onTrackLoadedToDeck(KavrelDeckId deck, const KavrelTrack& track) {
  service_.onTrackLoadedToDeck(deck, track);
}

void RoutinePackServicePort::triggerHotCuePad(KavrelDeckId deck, int pad, bool pressed) {
  service_.triggerHotCuePad(deck, pad, pressed);
}

void RoutinePackServicePort::clearHotCuePad(KavrelDeckId deck, int pad) { service_.clearHotCuePad(deck, pad); }

void RoutinePackServicePort::recordDeckQuantizeCommand(KavrelDeckId deck, double beats) {
  service_.recordDeckQuantizeCommand(deck, beats);
}

// The controller turns a deck's quantize back on at its last division, else the last of any deck.
double RoutinePackServicePort::storedQuantizeBeats(KavrelDeckId deck) {
  return service_.lastDeckQuantizeBeats[static_cast<std::size_t>(deckIndex(deck))];
}

double RoutinePackServicePort::defaultQuantizeBeats() { return service_.lastQuantizeBeats; }

QString RoutinePackServicePort::resolveRecordingOutputPath() { return RoutinePackService::resolveRecordingOutputPath(); }

}  // namespace kavrel::app
