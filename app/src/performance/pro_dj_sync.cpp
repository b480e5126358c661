// Sync, the master deck and the live beat grid of the deck performance service.
#include <algorithm>

#include <cmath>
#include <map>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"
#include "hardware/hardware_controller.h"
#include "performance/pro_dj_decks.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "performance/routines/routine_pack_service.h"
#include "theme/camelot_wheel.h"

namespace kavrel::app {


using pro_dj::kDecks;
using pro_dj::slot;

// Picks the deck to follow, and never `deck` itself: the manual master first, then a playing deck,
// then one that merely has a track. Ties go to the earlier deck in kDecks.
std::optional<KavrelDeckId> ProDjDeckFxService::resolveMasterDeck(KavrelDeckId deck) const {
  const auto loaded = [this](KavrelDeckId d) { return controller_.deck(d).track.has_value(); };
  // A manual master that is the asking deck or has no track is passed over, and the automatic
  // choice applies.
  if (manualMasterDeck && *manualMasterDeck != deck && loaded(*manualMasterDeck)) return manualMasterDeck;
  for (KavrelDeckId d : kDecks)
    if (d != deck && loaded(d) && controller_.deck(d).isPlaying) return d;
  for (KavrelDeckId d : kDecks)
    if (d != deck && loaded(d)) return d;
  return std::nullopt;
}

void ProDjDeckFxService::enableSyncDeck(KavrelDeckId deck) {
  const std::optional<KavrelDeckId> master = resolveMasterDeck(deck);
  // With nothing to follow, the deck's sync state stays as it was and no signal is sent.
  if (!master) return;
  syncEnabled[slot(deck)] = true;
  KavrelBindings& bindings = controller_.bindings();
  bindings.syncDeck(deckIndex(deck), deckIndex(*master));
  bindings.setSyncMode(deckIndex(deck), engineSyncMode(syncPreference));
  const KavrelDeckState& own = controller_.deck(deck);
  const KavrelDeckState& m = controller_.deck(*master);
  // The tempo the master really plays at: 125 BPM at ratio 1.04 is 130.
  const double masterBpm = m.bpm * m.tempoRatio;
  // Both tempos must be positive or the loops below would not end: a ratio of 0 stays 0 when
  // doubled, and an infinite one stays infinite when halved.
  if (own.bpm > 0 && masterBpm > 0) {
    // Folds double and half time so that the deck is stretched as little as possible: master 174
    // over own 87 is 2.0 and becomes 1.0; 70 over 128 is 0.547 and becomes 1.094.
    double ratio = masterBpm / own.bpm;
    while (ratio > 1.414) ratio /= 2;
    while (ratio < 0.707) ratio *= 2;
    controller_.setTempoRatio(deck, std::clamp(ratio, 0.5, 2.0));
  }
  emit changed();
}

void ProDjDeckFxService::disableSyncDeck(KavrelDeckId deck) {
  // A deck that is not synced is left alone, without a signal.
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

void ProDjDeckFxService::setManualMasterDeck(std::optional<KavrelDeckId> deck) {
  manualMasterDeck = deck;
  // Clearing the choice hands the selection back and leaves each deck's sync as it is.
  if (!deck) {
    _tryTransport([](TransportBindings& t) { t.setMasterDeckOverride(0, false); });
  } else {
    // The master cannot follow another deck, so its own sync is switched off before the override
    // is set.
    syncEnabled[slot(*deck)] = false;
    controller_.bindings().setSyncMode(deckIndex(*deck), 0);
    _tryTransport([&](TransportBindings& t) { t.setMasterDeckOverride(deckIndex(*deck), true); });
  }
  emit changed();
}

void ProDjDeckFxService::setSyncPreference(ProSyncPreference preference) {
  syncPreference = preference;
  // Only decks already synced are updated now; the others get the preference when enableSyncDeck
  // runs.
  for (KavrelDeckId d : kDecks)
    if (syncEnabled[slot(d)]) controller_.bindings().setSyncMode(deckIndex(d), engineSyncMode(preference));
  emit changed();
  _savePersisted();
}

// Semitones that take `from` to `to` by the shorter way, from -5 to 6. Only the wheel numbers
// count, so 8A to 8B gives 0, as those relative keys share their notes.
int ProDjDeckFxService::_shortestSemitoneDelta(const QString& from, const QString& to) {
  const std::optional<theme::CamelotKey> f = theme::CamelotWheel::parse(from);
  const std::optional<theme::CamelotKey> t = theme::CamelotWheel::parse(to);
  // A key that cannot be parsed means no shift.
  if (!f || !t) return 0;
  // Steps clockwise on the wheel, 0 to 11. The added 12 is needed because % keeps the sign: 12 to
  // 1 is -11, which becomes 1.
  const int d = ((t->number - f->number) % 12 + 12) % 12;
  // One step on the wheel is a fifth, 7 semitones: 8A to 10A is 2 steps, 14 semitones, so 2 within
  // the octave.
  const int k = (d * 7) % 12;
  // Above half an octave the way down is shorter: 8A to 9A is 7 up, so -5. Exactly 6 stays upward.
  return k > 6 ? k - 12 : k;
}

// A result of 0 can mean no master, an unreadable key or keys that already agree; without a master
// nothing is changed.
int ProDjDeckFxService::keySyncDeck(KavrelDeckId deck) {
  const std::optional<KavrelDeckId> master = resolveMasterDeck(deck);
  if (!master) return 0;
  const int shift = _shortestSemitoneDelta(controller_.deck(deck).keyText, controller_.deck(*master).keyText);
  // The call flips the lock, so it is made only when the lock is off.
  if (!controller_.deck(deck).keyLock) controller_.toggleKeyLock(deck);
  RoutinePackService::of(controller_).setKeyShift(deck, shift);
  emit changed();
  return shift;
}

void ProDjDeckFxService::resetKeyShift(KavrelDeckId deck) {
  RoutinePackService::of(controller_).setKeyShift(deck, 0);
  emit changed();
}

void ProDjDeckFxService::setKeyNotation(ProKeyNotation notation) {
  keyNotation = notation;
  emit changed();
  _savePersisted();
}

std::optional<QString> ProDjDeckFxService::_camelotToMusical(const QString& key) {
  static const std::map<QString, QString> names{
      {"1A", "Abm"}, {"2A", "Ebm"}, {"3A", "Bbm"}, {"4A", "Fm"},  {"5A", "Cm"},   {"6A", "Gm"},
      {"7A", "Dm"},  {"8A", "Am"},  {"9A", "Em"},  {"10A", "Bm"}, {"11A", "F#m"}, {"12A", "C#m"},
      {"1B", "B"},   {"2B", "F#"},  {"3B", "Db"},  {"4B", "Ab"},  {"5B", "Eb"},   {"6B", "Bb"},
      {"7B", "F"},   {"8B", "C"},   {"9B", "G"},   {"10B", "D"},  {"11B", "A"},   {"12B", "E"}};
  // Upper case lets "8a" match. A key not in the table gives nullopt, and formatKey then shows the
  // text as it came.
  const auto it = names.find(key.toUpper());
  return it == names.end() ? std::nullopt : std::optional<QString>(it->second);
}

QString ProDjDeckFxService::formatKey(const QString& key) const {
  if (key.isEmpty() || key == QLatin1String("--")) return QStringLiteral("--");
  switch (keyNotation) {
    case ProKeyNotation::camelot: return key;
    case ProKeyNotation::musical: return _camelotToMusical(key).value_or(key);
    case ProKeyNotation::openKey: {
      const std::optional<theme::CamelotKey> k = theme::CamelotWheel::parse(key);
      if (!k) return key;
      // Open Key numbers run five behind Camelot's, wrapping within 1 to 12: 8B becomes "1d", 8A
      // "1m" and 9A "2m".
      return QString::number((k->number + 4) % 12 + 1) + (k->letter == QLatin1Char('B') ? QStringLiteral("d") : QStringLiteral("m"));
    }
  }
  return key;
}

QString ProDjDeckFxService::formatDeckTime(const KavrelDeckState& deck) const {
  // Remaining time stops at zero when the position has run past the stated length.
  double t = showElapsedTime ? deck.positionS : std::max(0.0, deck.durationS - deck.positionS);
  // Infinite and NaN times show as zero. The cap keeps the casts below in range and shows as
  // 599:59.
  t = std::isfinite(t) ? std::clamp(t, 0.0, 35999.0) : 0.0;
  // Minutes are not split into hours, and fractions are cut off: 65.9 s reads 01:05 and 3600 s
  // reads 60:00.
  const long minutes = static_cast<long>(t / 60);
  const long seconds = static_cast<long>(std::fmod(t, 60.0));
  return (showElapsedTime ? QString() : QStringLiteral("-")) + QStringLiteral("%1:%2")
                                                                  .arg(minutes, 2, 10, QLatin1Char('0'))
                                                                  .arg(seconds, 2, 10, QLatin1Char('0'));
}

void ProDjDeckFxService::toggleTimeDisplayMode() {
  showElapsedTime = !showElapsedTime;
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setVinylMode(KavrelDeckId deck, bool on) {
  vinylMode[slot(deck)] = on;
  controller_.hardware().sendFeedback(40, true, deckIndex(deck), -1, on ? 1.0 : 0.0);
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setJogSensitivity(KavrelDeckId deck, double value) {
  // NaN falls back to the neutral 1.0, as the clamp would not catch it.
  const double v = std::isnan(value) ? 1.0 : std::clamp(value, 0.25, 3.0);
  jogSensitivity[slot(deck)] = v;
  controller_.hardware().sendFeedback(41, true, deckIndex(deck), -1, v);
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setAutoCueEnabled(bool on) {
  autoCueEnabled = on;
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setTrackLoadLockEnabled(bool on) {
  trackLoadLockEnabled = on;
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setDownbeatHere(KavrelDeckId deck) {
  const KavrelDeckState& d = controller_.deck(deck);
  if (!d.track) return;
  // The inner max keeps the upper bound from going below the lower one, which std::clamp does not
  // allow.
  const double anchorS = std::clamp(d.positionS, 0.0, std::max(0.0, d.durationS));
  _tryTransport([&](TransportBindings& t) { t.setLiveBeatgrid(deckIndex(deck), d.bpm, anchorS); });
  emit changed();
}

void ProDjDeckFxService::pushLiveBeatgrid(KavrelDeckId deck) {
  const KavrelDeckState& d = controller_.deck(deck);
  if (!d.track) return;
  // Uses the track's stored grid offset, where setDownbeatHere uses the playhead. Milliseconds
  // become seconds, so 350 gives 0.35.
  const double anchorS = std::clamp(d.beatGridOffsetMs / 1000.0, 0.0, 60.0);
  _tryTransport([&](TransportBindings& t) { t.setLiveBeatgrid(deckIndex(deck), d.bpm, anchorS); });
}

}  // namespace kavrel::app
