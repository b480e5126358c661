// The extended FX, FX presets, scenes, release, merge and colour FX, the FX tap tempo and the
// groove circuit of the deck performance service.
#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "ffi/transport_bindings.h"
#include "performance/pro_dj_decks.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "state/mixer_controller.h"

namespace kavrel::app {

using pro_dj::kDecks;
using pro_dj::kept;
using pro_dj::slot;

// Targets 0 to 3 name one deck and the default branch clamps, so a stray 7 still answers one deck
// (the fourth) and the list is never empty.
std::vector<KavrelDeckId> ProDjDeckFxService::_fxTargetDecks() const {
  switch (extendedFxAssignTarget) {
    case 4: return {KavrelDeckId::a, KavrelDeckId::b};
    case 5: return {kDecks.begin(), kDecks.end()};
    default: return {kDecks[static_cast<std::size_t>(std::clamp(extendedFxAssignTarget, 0, 3))]};
  }
}

// All four decks are addressed on every push, not just the targets: when the target goes from 5 to
// 0, the other three decks must be told to stop or they would keep the effect. Each engine call is
// wrapped on its own, so one that fails does not hold back the rest.
void ProDjDeckFxService::_pushExtendedFx() {
  const std::vector<KavrelDeckId> targets = _fxTargetDecks();
  for (KavrelDeckId d : kDecks) {
    const int deck = deckIndex(d);
    const bool on = extendedFxEnabled && std::find(targets.begin(), targets.end(), d) != targets.end();
    // The roll length is the FX division, so changing the division while one of these ids is on
    // sends the roll again with the new length.
    if (extendedFxId == 21 || extendedFxId == 22)
      _tryTransport([&](TransportBindings& t) { t.loopRoll(deck, on, extendedFxDivisionBeats); });
    if (extendedFxId == 27) _tryTransport([&](TransportBindings& t) { t.brake(deck, on); });
    // Id 0 with wet 0 stands for off. The parameters, stem mask and division below go to the off
    // decks too, so every deck holds the same settings.
    _tryTransport([&](TransportBindings& t) { t.setExtendedFx(deck, on ? extendedFxId : 0, on ? extendedFxWet : 0.0); });
    _tryTransport([&](TransportBindings& t) { t.setExtendedFxParams(deck, extendedFxParam, extendedFxTone); });
    _tryTransport([&](TransportBindings& t) { t.setExtendedFxDivStem(deck, extendedFxStemMask, extendedFxDivisionBeats); });
  }
}

// An id in the catalogue brings its own division and wet, replacing what was dialled in; tone,
// parameter and stem mask stay. An id the catalogue lacks is clamped to 1..35 and keeps the
// present division and wet.
void ProDjDeckFxService::selectExtendedFx(int id, bool enabled) {
  const std::vector<ProSoundFxItem>& catalog = proSoundFxCatalog();
  const auto it = std::find_if(catalog.begin(), catalog.end(), [id](const ProSoundFxItem& item) { return item.id == id; });
  if (it != catalog.end()) {
    extendedFxId = id;
    extendedFxDivisionBeats = it->divisionBeats;
    extendedFxWet = it->wet;
  } else {
    extendedFxId = std::clamp(id, 1, 35);
  }
  extendedFxEnabled = enabled;
  _pushExtendedFx();
  emit changed();
}

void ProDjDeckFxService::setExtendedFxEnabled(bool on) {
  extendedFxEnabled = on;
  _pushExtendedFx();
  emit changed();
}

void ProDjDeckFxService::setExtendedFxWet(double wet) {
  extendedFxWet = kept(wet, 0, 1, 0);
  _pushExtendedFx();
  emit changed();
}

// The floor of 0.0625 (a sixteenth of a beat) also replaces a value that is not a number, so a
// zero or negative length is never stored here.
void ProDjDeckFxService::setExtendedFxDivision(double beats) {
  extendedFxDivisionBeats = kept(beats, 0.0625, 16, 0.0625);
  _pushExtendedFx();
  emit changed();
}

// An absent argument leaves its setting as it was, so either knob can move alone.
void ProDjDeckFxService::setExtendedFxParams(std::optional<double> param, std::optional<double> tone) {
  if (param) extendedFxParam = kept(*param, 0, 1, 0);
  if (tone) extendedFxTone = kept(*tone, 0, 1, 0);
  _pushExtendedFx();
  emit changed();
}

void ProDjDeckFxService::setExtendedFxAssignTarget(int target) {
  extendedFxAssignTarget = std::clamp(target, 0, 5);
  _pushExtendedFx();
  emit changed();
}

void ProDjDeckFxService::toggleExtendedFxStemBit(int bit) {
  const int mask = 1 << std::clamp(bit, 0, 3);
  // With all stems on (15), bit 1 gives 15 ^ 2 = 13; with only that stem left (2), the same bit
  // gives 15 rather than an empty mask. The & 15 keeps the result to four stems.
  extendedFxStemMask = (extendedFxStemMask & 15) == mask ? 15 : (extendedFxStemMask ^ mask) & 15;
  _pushExtendedFx();
  emit changed();
}

// The on/off state and the assign target are not part of a preset. A name already in use adds a
// second entry, told apart by its time-based id.
void ProDjDeckFxService::saveCurrentFxPreset(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return;
  fxPresets_.push_back(ProFxPreset{_timeId("fxp_"), trimmed, extendedFxId, extendedFxWet, extendedFxDivisionBeats,
                                   extendedFxParam, extendedFxTone, extendedFxStemMask});
  emit changed();
  _savePersisted();
}

// The fields are set directly so the engine gets a single push with the complete preset; the
// assign target stays as the DJ left it.
void ProDjDeckFxService::applyFxPreset(const ProFxPreset& preset) {
  extendedFxId = preset.fxId;
  extendedFxWet = preset.wet;
  extendedFxDivisionBeats = preset.divisionBeats;
  extendedFxParam = preset.param;
  extendedFxTone = preset.tone;
  extendedFxStemMask = preset.stemMask;
  extendedFxEnabled = true;
  _pushExtendedFx();
  emit changed();
}

void ProDjDeckFxService::applyGroovePreset(KavrelDeckId deck, const GrooveCircuitPreset& preset) {
  setGrooveCircuitMode(deck, preset.mode, preset.patternIndex);
  setGrooveCircuitGain(deck, preset.gain);
}

// The extended FX part of a scene follows the assign target, while the merge part acts on `deck`.
// A name that matches no scene changes no setting.
void ProDjDeckFxService::triggerSceneOrRmxFx(KavrelDeckId deck, const QString& scene) {
  if (scene == QLatin1String("Build Up")) {
    selectExtendedFx(35, true);
    setMergeFxProgress(deck, 0.72);
  } else if (scene == QLatin1String("Echo Drop")) {
    triggerMergeFxDrop(deck);
    triggerReleaseFx(2);
  } else if (scene == QLatin1String("RMX Stutter")) {
    selectExtendedFx(30, true);
    // This has to follow selectExtendedFx, which loads the catalogue's division and would
    // overwrite the 0.25; the wet of the next scene is ordered likewise.
    setExtendedFxDivision(0.25);
  } else if (scene == QLatin1String("RMX Helix")) {
    selectExtendedFx(33, true);
    setExtendedFxWet(0.68);
  } else if (scene == QLatin1String("Reset All FX")) {
    extendedFxEnabled = false;
    mergeFxProgress[slot(deck)] = 0;
    _pushExtendedFx();
    _tryTransport([&](TransportBindings& t) { t.setMergeFx(deckIndex(deck), 0, 0); });
  }
  emit changed();
}

void ProDjDeckFxService::triggerReleaseFx(int kind) {
  extendedFxEnabled = false;
  const int k = std::clamp(kind, 1, 3);
  for (KavrelDeckId d : _fxTargetDecks()) _tryTransport([&](TransportBindings& t) { t.triggerReleaseFx(deckIndex(d), k); });
  emit changed();
}

void ProDjDeckFxService::triggerMergeFxDrop(KavrelDeckId deck) {
  mergeFxProgress[slot(deck)] = 0;
  // The -1 marks a drop: setMergeFxProgress clamps to 0..1 and so can never send it.
  _tryTransport([&](TransportBindings& t) { t.setMergeFx(deckIndex(deck), 0, -1); });
  emit changed();
}

void ProDjDeckFxService::setMergeFxProgress(KavrelDeckId deck, double progress) {
  mergeFxProgress[slot(deck)] = kept(progress, 0, 1, 0);
  _tryTransport([&](TransportBindings& t) { t.setMergeFx(deckIndex(deck), 0, mergeFxProgress[slot(deck)]); });
  emit changed();
}

// Each deck keeps its own amount across a mode change, and the new mode is sent with it.
void ProDjDeckFxService::setColorFxMode(int mode) {
  colorFxMode = std::clamp(mode, 0, 6);
  for (KavrelDeckId d : kDecks)
    _tryTransport([&](TransportBindings& t) { t.setColorFx(deckIndex(d), colorFxMode, colorFxAmount[slot(d)]); });
  emit changed();
}

void ProDjDeckFxService::setDeckColorFxAmount(KavrelDeckId deck, double amount) {
  // std::clamp would let a value that is not a number through, hence the separate test.
  const double a = std::isnan(amount) ? 0.0 : std::clamp(amount, -1.0, 1.0);
  colorFxAmount[slot(deck)] = a;
  if (colorFxMode != 0)
    _tryTransport([&](TransportBindings& t) { t.setColorFx(deckIndex(deck), colorFxMode, a); });
  else
    controller_.mixer().setFilter(deck, a, ActionSource::ui);
  emit changed();
}

void ProDjDeckFxService::tapFxTempo() {
  const std::int64_t now = monotonicMs();
  // A pause of more than 2400 ms empties the list, so the next tap starts a new measurement.
  std::erase_if(fxTapTimes, [now](std::int64_t tap) { return now - tap > 2400; });
  const bool hadTaps = !fxTapTimes.empty();
  fxTapTimes.push_back(now);
  if (hadTaps) {
    // The span is divided by the gaps, one fewer than the taps: taps at 0, 500 and 1000 ms average
    // 500 ms, which is 120 BPM. hadTaps ensures at least one gap, so there is no division by zero.
    const double average = static_cast<double>(fxTapTimes.back() - fxTapTimes.front()) / double(fxTapTimes.size() - 1);
    // An average outside this range leaves the earlier tempo standing. Near the edges the clamp
    // decides: 245 ms would be about 244.9 BPM and becomes 240.
    if (average > 240 && average < 1600) {
      fxTapTempoBpm = std::clamp(60000.0 / average, 40.0, 240.0);
      for (KavrelDeckId d : kDecks) _tryTransport([&](TransportBindings& t) { t.setFxBpmOverride(deckIndex(d), fxTapTempoBpm); });
    }
  }
  emit changed();
}

void ProDjDeckFxService::clearFxTapTempoOverride() {
  fxTapTempoBpm = 0;
  // Without this, the next tap would be averaged with those from before the reset.
  fxTapTimes.clear();
  for (KavrelDeckId d : kDecks) _tryTransport([&](TransportBindings& t) { t.setFxBpmOverride(deckIndex(d), 0); });
  emit changed();
}

void ProDjDeckFxService::selectFxBank(int bank) {
  fxBank = std::clamp(bank, 0, 2);
  emit changed();
}

// Mode and pattern travel in one engine call, so without a preset the stored pattern is sent
// again.
void ProDjDeckFxService::setGrooveCircuitMode(KavrelDeckId deck, int mode, std::optional<int> preset) {
  grooveMode[slot(deck)] = std::clamp(mode, 0, 2);
  if (preset) groovePattern[slot(deck)] = std::clamp(*preset, 0, 8);
  _tryTransport([&](TransportBindings& t) {
    t.setGrooveCircuitMode(deckIndex(deck), grooveMode[slot(deck)], groovePattern[slot(deck)]);
  });
  emit changed();
}

void ProDjDeckFxService::setGrooveCircuitGain(KavrelDeckId deck, double gain) {
  grooveGain[slot(deck)] = kept(gain, 0, 2, 0);
  _tryTransport([&](TransportBindings& t) { t.setGrooveCircuitGainRoll(deckIndex(deck), grooveGain[slot(deck)]); });
  emit changed();
}

void ProDjDeckFxService::setGrooveDrumRoll(KavrelDeckId deck, double beats) {
  grooveRollBeats[slot(deck)] = kept(beats, 0, 4, 0);
  // Gain and roll share one engine call; the empty first argument leaves the gain out, so only the
  // roll is passed.
  _tryTransport([&](TransportBindings& t) { t.setGrooveCircuitGainRoll(deckIndex(deck), std::nullopt, grooveRollBeats[slot(deck)]); });
  emit changed();
}

void ProDjDeckFxService::setGrooveDrumTrans(KavrelDeckId deck, double beats) {
  grooveTransBeats[slot(deck)] = kept(beats, 0, 2, 0);
  _tryTransport([&](TransportBindings& t) { t.setGrooveCircuitTransRelease(deckIndex(deck), grooveTransBeats[slot(deck)]); });
  emit changed();
}

// Mode, roll and trans return to 0, while the pattern and gain stay stored for the next time the
// groove is switched on.
void ProDjDeckFxService::triggerGrooveDrumRelease(KavrelDeckId deck, int kind) {
  grooveMode[slot(deck)] = 0;
  grooveRollBeats[slot(deck)] = 0;
  grooveTransBeats[slot(deck)] = 0;
  _tryTransport([&](TransportBindings& t) { t.setGrooveCircuitTransRelease(deckIndex(deck), std::nullopt, std::clamp(kind, 1, 3)); });
  emit changed();
}

void ProDjDeckFxService::captureGrooveDrums(KavrelDeckId deck) {
  _tryTransport([&](TransportBindings& t) { t.startGrooveCircuitCapture(deckIndex(deck), 4); });
  // Pattern 8 is the highest setGrooveCircuitMode accepts; a later call to it without a preset
  // sends this one.
  groovePattern[slot(deck)] = 8;
  emit changed();
}

}  // namespace kavrel::app
