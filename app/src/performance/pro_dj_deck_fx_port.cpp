/*
 * Adapts the deck performance service to the port interface of the controller: `factory` finds or
 * makes the service, and each method passes its call straight on.
 */
#include "performance/pro_dj_deck_fx_port.h"

#include "performance/pro_dj_deck_fx_service.h"

namespace kavrel::app {

DeckFxFactory ProDjDeckFxServicePort::factory() {
  return [](KavrelController& controller) -> std::shared_ptr<DeckFxPort> {
    // The shared pointer owns just the port; the service belongs to the controller, so the port
    // must not be used after the controller is gone.
    return std::make_shared<ProDjDeckFxServicePort>(ProDjDeckFxService::of(controller));
  };
}

// Read from the service on each call, so a changed setting shows at once.
bool ProDjDeckFxServicePort::trackLoadLock() { return service_.trackLoadLockEnabled; }
bool ProDjDeckFxServicePort::autoCue() { return service_.autoCueEnabled; }
void ProDjDeckFxServicePort::toggleSyncDeck(KavrelDeckId deck) { service_.toggleSyncDeck(deck); }
void ProDjDeckFxServicePort::enableSyncDeck(KavrelDeckId deck) { service_.enableSyncDeck(deck); }
void ProDjDeckFxServicePort::disableSyncDeck(KavrelDeckId deck) { service_.disableSyncDeck(deck); }
void ProDjDeckFxServicePort::onTrackLoaded(KavrelDeckId deck, const KavrelTrack& track) { service_.onTrackLoaded(deck, track); }
void ProDjDeckFxServicePort::onDeckTrackLoaded(KavrelDeckId deck, bool keepSync) { service_.onDeckTrackLoaded(deck, keepSync); }
void ProDjDeckFxServicePort::pushLiveBeatgrid(KavrelDeckId deck) { service_.pushLiveBeatgrid(deck); }

}  // namespace kavrel::app
