// Sync, the master deck and the live beat grid of the deck performance service.
#include <algorithm>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"
#include "performance/pro_dj_deck_fx_service.h"

namespace kavrel::app {

namespace {
constexpr std::array<KavrelDeckId, 4> kDecks{KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d};
std::size_t slot(KavrelDeckId deck) { return static_cast<std::size_t>(deckIndex(deck)); }
}  // namespace

std::optional<KavrelDeckId> ProDjDeckFxService::resolveMasterDeck(KavrelDeckId deck) const {
  const auto loaded = [this](KavrelDeckId d) { return controller_.deck(d).track.has_value(); };
  if (manualMasterDeck && *manualMasterDeck != deck && loaded(*manualMasterDeck)) return manualMasterDeck;
  for (KavrelDeckId d : kDecks)
    if (d != deck && loaded(d) && controller_.deck(d).isPlaying) return d;
  for (KavrelDeckId d : kDecks)
    if (d != deck && loaded(d)) return d;
  return std::nullopt;
}

void ProDjDeckFxService::enableSyncDeck(KavrelDeckId deck) {
  const std::optional<KavrelDeckId> master = resolveMasterDeck(deck);
  if (!master) return;
  syncEnabled[slot(deck)] = true;
  KavrelBindings& bindings = controller_.bindings();
  bindings.syncDeck(deckIndex(deck), deckIndex(*master));
  bindings.setSyncMode(deckIndex(deck), engineSyncMode(syncPreference));
  const KavrelDeckState& own = controller_.deck(deck);
  const KavrelDeckState& m = controller_.deck(*master);
  const double masterBpm = m.bpm * m.tempoRatio;
  if (own.bpm > 0 && masterBpm > 0) {
    double ratio = masterBpm / own.bpm;
    while (ratio > 1.414) ratio /= 2;
    while (ratio < 0.707) ratio *= 2;
    controller_.setTempoRatio(deck, std::clamp(ratio, 0.5, 2.0));
  }
  emit changed();
}

void ProDjDeckFxService::disableSyncDeck(KavrelDeckId deck) {
  if (!syncEnabled[slot(deck)]) return;
  syncEnabled[slot(deck)] = false;
  controller_.bindings().setSyncMode(deckIndex(deck), 0);
  emit changed();
}

void ProDjDeckFxService::toggleSyncDeck(KavrelDeckId deck) {
  if (syncEnabled[slot(deck)])
    disableSyncDeck(deck);
  else
    enableSyncDeck(deck);
}

void ProDjDeckFxService::pushLiveBeatgrid(KavrelDeckId deck) {
  const KavrelDeckState& d = controller_.deck(deck);
  if (!d.track) return;
  const double anchorS = std::clamp(d.beatGridOffsetMs / 1000.0, 0.0, 60.0);
  _tryTransport([&](TransportBindings& t) { t.setLiveBeatgrid(deckIndex(deck), d.bpm, anchorS); });
}

}  // namespace kavrel::app
