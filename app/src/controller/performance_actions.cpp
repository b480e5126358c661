// The performance actions: deck effect slots, stem gains, mutes and isolation presets, the
// 64-pad sampler with its pages, voice drops, talkover, crossfader fusion, the eight-lane pattern
// player, the XY pad, remix slices and live remix slots, and the club maximizer. Every action
// works on the UI state alone when no engine is there (the bindings then do nothing).
#include <cmath>

#include "controller/kavrel_controller.h"
#include "ffi/binding_errors.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {
// Level for each lit cell when the whole grid goes out, on a kit change or when the player starts.
constexpr double kKitStepLevel = 0.92;
// Level for one cell toggled by hand; the next send of the whole grid puts that cell at
// kKitStepLevel.
constexpr double kCellStepLevel = 0.95;
}  // namespace

// A call that names an effect type leaves the slot's on/off state alone, while a call without one
// flips it, even if it brings a wet/dry value. The engine is sent the merged slot, not the raw
// arguments.
void KavrelController::toggleFxSlot(KavrelDeckId id, int slot, std::optional<KavrelFxType> type,
                                    std::optional<double> wetDry) {
  KavrelDeckState& d = deckRef(id);
  // An out-of-range slot lands on the nearest end: -1 becomes 0.
  const int index = std::clamp(slot, 0, static_cast<int>(d.fx.size()) - 1);
  KavrelFxSlot& current = d.fx[static_cast<std::size_t>(index)];
  const bool enabled = type ? current.enabled : !current.enabled;
  if (wetDry) wetDry = clampHigh(*wetDry, 0.0, 1.0);
  current = current.copyWith(enabled, type, wetDry);
  bindings_->setFx(deckIndex(id), index, static_cast<int>(current.type), current.enabled, current.wetDry);
  notifyListeners();
}

void KavrelController::setStemGain(KavrelDeckId id, KavrelStemRole role, double gain) {
  const double g = clampHigh(gain, 0.0, 2.0);
  // The role's number is both the array index and the engine's stem number, so the enum order must
  // fit both.
  deckRef(id).stemGains[static_cast<std::size_t>(role)] = g;
  bindings_->setStemGain(deckIndex(id), static_cast<int>(role), g);
  notifyListeners();
}

void KavrelController::toggleStemMute(KavrelDeckId id, KavrelStemRole role) {
  KavrelDeckState& d = deckRef(id);
  const auto r = static_cast<std::size_t>(role);
  d.stemMuted[r] = !d.stemMuted[r];
  // Unmuting returns to unity, not to the gain before the mute: a stem at 1.4 goes to 0.0, then to
  // 1.0.
  d.stemGains[r] = d.stemMuted[r] ? 0.0 : 1.0;
  bindings_->setStemGain(deckIndex(id), static_cast<int>(role), d.stemGains[r]);
  notifyListeners();
}

void KavrelController::applyDeckStemIsolation(KavrelDeckId id, const QString& preset) {
  KavrelDeckState& d = deckRef(id);
  QString chosen = preset.toUpper();
  // Asking for the active preset again switches back to the full mix.
  if (chosen == d.stemIsolation) chosen = QStringLiteral("FULL");
  d.stemIsolation = chosen;
  for (int role = 0; role < 4; ++role) {
    // A name other than ACAP or INST leaves all four stems at 1.0. Role 0 is the vocal: ACAP gives
    // 1, 0, 0, 0 and INST gives 0, 1, 1, 1.
    double gain = 1.0;
    if (chosen == QStringLiteral("ACAP")) gain = role == 0 ? 1.0 : 0.0;
    if (chosen == QStringLiteral("INST")) gain = role == 0 ? 0.0 : 1.0;
    d.stemGains[static_cast<std::size_t>(role)] = gain;
    // The mute flags follow the gains, so the next toggleStemMute on a silenced stem opens it.
    d.stemMuted[static_cast<std::size_t>(role)] = gain == 0.0;
    bindings_->setStemGain(deckIndex(id), role, gain);
  }
  setStatus(StatusNotice{chosen == QStringLiteral("FULL") ? QStringLiteral("Deck %1: Full Mix Stems").arg(deckLetter(id))
                                                          : QStringLiteral("Deck %1: %2 Isolated").arg(deckLetter(id), chosen),
                         StatusKind::result});
  notifyListeners();
}

void KavrelController::toggleSeparateStemsMode() {
  state_.separateStemsMode = !state_.separateStemsMode;
  notifyListeners();
}

void KavrelController::setSeparateStemsMode(bool on) {
  // An unchanged value returns early and wakes no listener.
  if (state_.separateStemsMode == on) return;
  state_.separateStemsMode = on;
  notifyListeners();
}

void KavrelController::triggerSamplerPad(int pad, double velocity) {
  const int p = std::clamp(pad, 0, 63);
  state_.lastTriggeredPad = p;
  bindings_->triggerSampler(p, clampHigh(velocity, 0.0, 1.0));
  notifyListeners();
}

void KavrelController::setSamplerMasterLevel(double level) {
  state_.samplerMasterLevel = clampHigh(level, 0.0, 1.5);
  bindings_->setSamplerMasterLevel(state_.samplerMasterLevel);
  notifyListeners();
}

void KavrelController::setSamplerBankMode(KavrelSamplerBankMode mode) {
  state_.samplerBankMode = mode;
  notifyListeners();
}

void KavrelController::setActivePadPage(int page) {
  // The range depends on the bank mode, so set the mode first: page 9 becomes 7 in pads64 and 0 in
  // another mode.
  state_.activePadPage = std::clamp(page, 0, state_.samplerBankMode == KavrelSamplerBankMode::pads64 ? 7 : 0);
  notifyListeners();
}

void KavrelController::stopAllSamplerPads() {
  // 255 lies outside the 0 to 63 that triggerSamplerPad lets through, so it can't be mistaken for
  // one of those pads.
  bindings_->stopSamplerPad(255);
  notifyListeners();
}

void KavrelController::setPadMode(KavrelDeckId, int) { notifyListeners(); }

void KavrelController::triggerVoiceDrop(const QString& label) {
  state_.lastVoiceDrop = label;
  const QString lower = label.toLower();
  // Matches part of the label in any letter case: "Hands Up" fires pad 6, and a label with neither
  // word fires pad 7.
  const int pad = lower.contains(QStringLiteral("hand")) || lower.contains(QStringLiteral("put")) ? 6 : 7;
  bindings_->triggerSampler(pad, 1.0);
  notifyListeners();
}

void KavrelController::setTalkoverMode(const QString& mode) {
  state_.talkoverMode = mode;
  // Only the exact text "OFF" switches talkover off. The stored depth goes along each time, which
  // delivers a depth changed while it was off.
  bindings_->setTalkover(mode != QStringLiteral("OFF"), state_.duckDepthDb);
  notifyListeners();
}

void KavrelController::setDuckDepthDb(double depthDb) {
  state_.duckDepthDb = clampHigh(depthDb, 0.0, 24.0);
  // While talkover is off the depth is only stored, since sending it here would switch the ducking
  // on.
  if (state_.talkoverMode != QStringLiteral("OFF")) bindings_->setTalkover(true, state_.duckDepthDb);
  notifyListeners();
}

void KavrelController::setCrossfaderFusion(KavrelCrossfaderFusion mode) {
  state_.crossfaderFusion = mode;
  bindings_->setCrossfaderFusion(static_cast<int>(mode));
  setStatus(StatusNotice{mode == KavrelCrossfaderFusion::off
                             ? QStringLiteral("Crossfader Fusion OFF")
                             : QStringLiteral("Crossfader Fusion: %1 Armed (RT Engine)").arg(crossfaderFusionLabel(mode)),
                         StatusKind::result});
  notifyListeners();
}

// On/off, kit and swing travel in one call, so callers update the state first and then send. It
// doesn't notify; the calling action does.
void KavrelController::sendPatternPlayer() {
  bindings_->setPatternPlayer(state_.studioSequencerOn, static_cast<int>(state_.patternKit), state_.patternSwing);
}

// Unlit cells are sent as 0.0 too, so steps of the previous grid don't linger in the engine.
void KavrelController::sendPatternMatrix(double onLevel) {
  for (int lane = 0; lane < kPatternLanes; ++lane)
    for (int step = 0; step < kPatternSteps; ++step)
      bindings_->setPatternStep(lane, step,
                                state_.patternMatrix[static_cast<std::size_t>(lane)][static_cast<std::size_t>(step)] ? onLevel : 0.0);
}

void KavrelController::setPatternSwing(double swing) {
  state_.patternSwing = clampHigh(swing, 0.0, 0.35);
  sendPatternPlayer();
  notifyListeners();
}

void KavrelController::toggleStudioSequencer() {
  state_.studioSequencerOn = !state_.studioSequencerOn;
  sendPatternPlayer();
  if (state_.studioSequencerOn) sendPatternMatrix(kKitStepLevel);
  notifyListeners();
}

void KavrelController::togglePatternMatrixCell(int lane, int step) {
  // Bad indices are dropped rather than clamped, as a clamp would flip an edge cell nobody
  // touched.
  if (lane < 0 || lane >= kPatternLanes || step < 0 || step >= kPatternSteps) return;
  bool& cell = state_.patternMatrix[static_cast<std::size_t>(lane)][static_cast<std::size_t>(step)];
  cell = !cell;
  // Lane 0 is mirrored in sequencerSteps.
  if (lane == 0) state_.sequencerSteps[static_cast<std::size_t>(step)] = cell;
  bindings_->setPatternStep(lane, step, cell ? kCellStepLevel : 0.0);
  notifyListeners();
}

void KavrelController::setPatternKit(KavrelPatternKit kit) {
  state_.patternKit = kit;
  // The kit brings its own grid, which replaces cells toggled by hand.
  state_.patternMatrix = patternForKit(kit);
  sendPatternPlayer();
  sendPatternMatrix(kKitStepLevel);
  setStatus(StatusNotice{QStringLiteral("Pattern Player Kit: ") + patternKitLabel(kit), StatusKind::result});
  notifyListeners();
}

// X also drives deck A's filter, centred at 0.5: 0 gives -0.75, 0.75 gives 0.375 and 1 gives 0.75.
// Releasing the pad returns the filter to 0.
void KavrelController::updateXyFxPad(bool active, double x, double y) {
  state_.xyFxPadActive = active;
  state_.xyFxPadX = clampHigh(x, 0.0, 1.0);
  state_.xyFxPadY = clampHigh(y, 0.0, 1.0);
  bindings_->setXyFxPad(active, state_.xyFxPadX, state_.xyFxPadY);
  (void)mixer_->setFilter(KavrelDeckId::a, active ? (2 * state_.xyFxPadX - 1) * 0.75 : 0.0, ActionSource::ui);
  notifyListeners();
}

void KavrelController::toggleRemixSliceMute(int index) {
  if (index < 0 || index > 7) return;
  bool& muted = state_.remixSliceMuted[static_cast<std::size_t>(index)];
  muted = !muted;
  if (bindings_->engineHandle() != nullptr) {
    // The engine value depends on whether at least one slice is muted, not on which: 0.5 if so,
    // 0.0 once the last is unmuted.
    const bool any = std::any_of(state_.remixSliceMuted.begin(), state_.remixSliceMuted.end(), [](bool m) { return m; });
    transportSession().run([&] { transportOps().setGrooveCircuitTransRelease(0, any ? 0.5 : 0.0); });
    return;  // the transport session has notified
  }
  notifyListeners();
}

void KavrelController::toggleLiveRemixSlot(int index) {
  if (index < 0 || index > 3) return;
  bool& on = state_.liveRemixSlots[static_cast<std::size_t>(index)];
  on = !on;
  // Slots 0 to 3 use sampler pads 48 to 51, which triggerSamplerPad can reach too. Slots 0 and 1
  // capture from deck 0, slots 2 and 3 from deck 1.
  const int pad = 48 + index;
  const int sourceDeck = index < 2 ? 0 : 1;
  if (on) {
    // The trigger comes last, after the capture and the pad's settings. The tempo passed is the
    // master BPM at switch-on.
    bindings_->captureDeckLoopToSamplerPad(sourceDeck, pad, 4);
    bindings_->configureSamplerSlot(pad, false, true, state_.masterBpm);
    bindings_->setSamplerPadSyncQuantize(pad, true, state_.masterBpm);
    bindings_->triggerSampler(pad, 0.95);
  } else {
    bindings_->stopSamplerPad(pad);
  }
  notifyListeners();
}

void KavrelController::toggleClubMaximizer() {
  state_.clubMaximizerOn = !state_.clubMaximizerOn;
  bindings_->setClubMaximizer(state_.clubMaximizerOn);
  // The 2.4 dB is status text only; the engine gets just the on/off flag.
  setStatus(StatusNotice{state_.clubMaximizerOn
                             ? QStringLiteral("Club Maximizer ON (+%1 dB · Warmth)").arg(QString::number(2.4, 'f', 1))
                             : QStringLiteral("Club Maximizer Bypassed"),
                         StatusKind::result});
  notifyListeners();
}

}  // namespace kavrel::app
