// Mixer and microphone settings and fader start of the deck performance service.
#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/mixer_bindings.h"
#include "ffi/transport_bindings.h"
#include "performance/pro_dj_decks.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "state/mixer_controller.h"

namespace kavrel::app {

namespace {

using pro_dj::kDecks;
using pro_dj::kept;
using pro_dj::slot;
// The exact comparison works with setLimiterCeilingDb, which stores exactly -1.0 or -0.3; a field
// holding another number selects the -0.3 ceiling.
MasterLimiterCeiling ceilingOf(double db) {
  return db == -1.0 ? MasterLimiterCeiling::minusOne : MasterLimiterCeiling::minusPointThree;
}

}  // namespace

// The field is set first and the engine is sent the field, not the argument, so the stored, saved
// and sent values agree. The other setters that use kept follow the same order.
void ProDjDeckFxService::setCrossfaderCutIn(double lag) {
  crossfaderCutIn = kept(lag, 0, 0.1, 0);
  _tryMixer([&](MixerBindings& m) { m.setCrossfaderCutIn(crossfaderCutIn); });
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setCrossfaderContour(double contour) {
  crossfaderContour = kept(contour, 0, 1, 0.5);
  // The bounds are exclusive: 0.2 picks smooth, 0.5 picks club, and exactly 0.67 already picks
  // cut.
  const KavrelCrossfaderCurve preset = crossfaderContour < 0.33   ? KavrelCrossfaderCurve::smooth
                                       : crossfaderContour < 0.67 ? KavrelCrossfaderCurve::club
                                                                  : KavrelCrossfaderCurve::cut;
  // The curve's preset replaces the contour and the cut-in in the engine: the contour is this
  // slider's and the cut-in goes back to the CUT-IN slider's (a value just sent may not be applied
  // yet, so the engine's report could still hold the one before).
  controller_.mixer().setCrossfaderContour(preset, ActionSource::ui);
  _tryMixer([&](MixerBindings& m) {
    m.setCrossfaderContour(crossfaderContour);
    m.setCrossfaderCutIn(crossfaderCutIn);
  });
  emit changed();
  _savePersisted();
}

// Announces the change but does not call _savePersisted, unlike the crossfader setters above. The
// mono, master cue, EQ kill and microphone setters do the same.
void ProDjDeckFxService::setBoothVolume(double gain) {
  boothVolume = kept(gain, 0, 1.99, 0.8);
  _tryMixer([&](MixerBindings& m) { m.setBoothGain(boothVolume); });
  emit changed();
}

void ProDjDeckFxService::setBoothMono(bool on) {
  boothMono = on;
  _tryMixer([&](MixerBindings& m) { m.setBoothMono(on); });
  emit changed();
}

void ProDjDeckFxService::setMasterMono(bool on) {
  masterMono = on;
  _tryMixer([&](MixerBindings& m) { m.setMasterMono(on); });
  emit changed();
}

void ProDjDeckFxService::setMasterCue(bool on) {
  masterCue = on;
  _tryTransport([&](TransportBindings& t) { t.setMasterCue(on); });
  emit changed();
}

void ProDjDeckFxService::setSplitCue(bool on) {
  splitCue = on;
  _tryMixer([&](MixerBindings& m) { m.setSplitCue(on); });
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setFaderStart(KavrelDeckId deck, bool on) {
  faderStart[slot(deck)] = on;
  // Takes the present fader position as the starting level, so the next movement is compared with
  // where the fader stands when the option is switched.
  lastFaderLevel[slot(deck)] = controller_.mixer().channel(deck).value().fader;
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setLimiterCeilingDb(double db) {
  // The threshold is halfway between the two ceilings, so a request snaps to the nearer one: -0.7
  // becomes -1.0 and -0.5 becomes -0.3.
  limiterCeilingDb = db <= -0.65 ? -1.0 : -0.3;
  _tryMixer([&](MixerBindings& m) { m.setLimiterCeiling(ceilingOf(limiterCeilingDb)); });
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setHeadroomDb(double db) {
  headroomDb = kept(db, -12, 0, 0);
  _tryTransport([&](TransportBindings& t) { t.setMasterHeadroom(std::clamp(headroomDb, -12.0, 0.0)); });
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setChannelFaderCurve(int code) {
  // Clamped before the cast below, so a code of 7 is stored and sent as 3. One code serves all
  // decks in kDecks.
  channelFaderCurveCode = std::clamp(code, 0, 3);
  for (KavrelDeckId d : kDecks)
    _tryMixer([&](MixerBindings& m) { m.setFaderCurve(deckIndex(d), static_cast<ChannelFaderCurve>(channelFaderCurveCode)); });
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setAutoGainTarget(int code) {
  autoGainTargetCode = std::clamp(code, 0, 3);
  for (KavrelDeckId d : kDecks)
    _tryMixer([&](MixerBindings& m) { m.setAutoGainTarget(deckIndex(d), static_cast<ChannelAutoGainTarget>(autoGainTargetCode)); });
  emit changed();
  _savePersisted();
}

// The first call for a band stores its gain and sends -60 dB; the next one sends the stored gain
// back. With the mid at 3 dB the calls send -60 and then 3. Bands are 0 high, 1 mid and 2 low, and
// numbers outside that range go to the nearest.
void ProDjDeckFxService::toggleEqKill(KavrelDeckId deck, int band) {
  const auto b = static_cast<std::size_t>(std::clamp(band, 0, 2));
  // setEq takes all three gains at once, so the two bands not being toggled are sent again with
  // their requested values.
  const MixerChannelState& present = controller_.mixer().requested(deck);
  std::array<double, 3> gains{present.eqHighDb, present.eqMidDb, present.eqLowDb};
  bool& active = eqKillActive[slot(deck)][b];
  double& restore = eqKillRestoreDb[slot(deck)][b];
  if (active) {
    active = false;
    gains[b] = restore;
  } else {
    // Must be read before the gain is overwritten with -60, or the level to return to would be
    // lost.
    restore = gains[b];
    active = true;
    gains[b] = -60;
  }
  controller_.mixer().setEq(deck, gains[0], gains[1], gains[2], ActionSource::ui);
  emit changed();
}

void ProDjDeckFxService::setClassicEqMode(bool on) {
  classicEqMode = on;
  for (KavrelDeckId d : kDecks) _tryTransport([&](TransportBindings& t) { t.setClassicEqShelving(deckIndex(d), on); });
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::setMicLevel(double level) {
  micLevel = kept(level, 0, 2, 0);
  // The engine takes route and level in one call, so this setter and toggleMicRouteBit each send
  // the other's current value too.
  _tryTransport([&](TransportBindings& t) { t.setMicControl(micRouteMask & 15, std::clamp(micLevel, 0.0, 2.0)); });
  emit changed();
}

void ProDjDeckFxService::toggleMicRouteBit(int bit) {
  // XOR flips one of four route bits: a mask of 5 with bit 1 becomes 7, and a second call makes it
  // 5 again. A bit number above 3 acts on bit 3.
  micRouteMask ^= 1 << std::clamp(bit, 0, 3);
  _tryTransport([&](TransportBindings& t) { t.setMicControl(micRouteMask & 15, std::clamp(micLevel, 0.0, 2.0)); });
  emit changed();
}

void ProDjDeckFxService::setMicEq(double lowDb) {
  micEqDb_[0] = kept(lowDb, -18, 12, 0);
  _tryTransport([&](TransportBindings& t) { t.setMicParam(0, micEqDb_[0]); });
  emit changed();
}

void ProDjDeckFxService::setMicReverb(double amount) {
  micReverb = kept(amount, 0, 1, 0);
  _tryTransport([&](TransportBindings& t) { t.setMicParam(3, micReverb); });
  emit changed();
}

// Sends the stored fields to the engine again without emitting changed or saving. The fields are
// not checked by a setter on this path, so the headroom is clamped at the call.
void ProDjDeckFxService::_sendPersistedMixerSettings() {
  _tryMixer([&](MixerBindings& m) { m.setLimiterCeiling(ceilingOf(limiterCeilingDb)); });
  _tryTransport([&](TransportBindings& t) { t.setMasterHeadroom(std::clamp(headroomDb, -12.0, 0.0)); });
  for (KavrelDeckId d : kDecks)
    _tryMixer([&](MixerBindings& m) { m.setFaderCurve(deckIndex(d), static_cast<ChannelFaderCurve>(channelFaderCurveCode)); });
  for (KavrelDeckId d : kDecks)
    _tryMixer([&](MixerBindings& m) { m.setAutoGainTarget(deckIndex(d), static_cast<ChannelAutoGainTarget>(autoGainTargetCode)); });
  for (KavrelDeckId d : kDecks) _tryTransport([&](TransportBindings& t) { t.setClassicEqShelving(deckIndex(d), classicEqMode); });
  _tryMixer([&](MixerBindings& m) { m.setSplitCue(splitCue); });
}

// Acts on the step between two successive fader levels: 0.01 to 0.10 starts a stopped deck, and
// 0.30 to 0 sends a playing one to its cue.
void ProDjDeckFxService::onChannelFaderMoved(KavrelDeckId deck, double level) {
  const double previous = lastFaderLevel[slot(deck)];
  // Recorded before the early returns, so the level stays current while fader start is off or the
  // deck has no track.
  lastFaderLevel[slot(deck)] = level;
  if (!faderStart[slot(deck)]) return;
  const KavrelDeckState& d = controller_.deck(deck);
  if (!d.track) return;
  // The isPlaying test makes the toggle work as a start; without it, raising the fader on a
  // playing deck would pause it.
  if (previous <= 0.02 && level > 0.05 && !d.isPlaying)
    controller_.togglePlayPause(deck);
  else if (previous > 0.05 && level <= 0.01 && d.isPlaying)
    controller_.cueDeck(deck);
}

}  // namespace kavrel::app
