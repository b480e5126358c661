// The hardware application actions bound to the central controller: what each application-bound
// record of the controller session reaches. Decks arrive as indices 0..3; anything else is
// ignored.
#include "controller/kavrel_controller.h"

#include <algorithm>

#include "ffi/mixer_bindings.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {

std::optional<KavrelDeckId> hardwareDeck(int index) {
  if (index < 0 || index > 3) return std::nullopt;
  return static_cast<KavrelDeckId>(index);
}

}  // namespace

HardwareAppActions KavrelController::bindHardwareActions() {
  HardwareAppActions a;
  a.syncPressed = [this](int deck) {
    if (auto d = hardwareDeck(deck)) syncDeck(*d);
  };
  a.autoSetRun = [this] {
    if (!state_.autoDjOn) triggerSeamlessAiTakeover();
  };
  a.autoSetStop = [this] {
    if (state_.autoDjOn) triggerSeamlessAiTakeover();
  };
  a.loadSelectedTrack = [this](int deck) {
    const auto d = hardwareDeck(deck);
    const std::vector<KavrelTrack>& tracks = neighbours_.library->tracks();
    if (!d || tracks.empty()) return;
    const int index = std::clamp(hardware_->selectedBrowseIndex(), 0, static_cast<int>(tracks.size()) - 1);
    loadTrack(*d, tracks[static_cast<std::size_t>(index)]);
  };
  a.browseStep = [this](int ticks) {
    hardware_->stepBrowseIndex(ticks, static_cast<int>(neighbours_.library->tracks().size()));
  };
  a.mixNow = [this] { triggerSeamlessAiTakeover(); };
  a.tapTempo = [this] { tapMasterTempo(); };
  a.hotCue = [this](int deck, int index) {
    if (auto d = hardwareDeck(deck)) neighbours_.routinePacks->triggerHotCuePad(*d, index, true);
  };
  a.hotCueClear = [this](int deck, int index) {
    if (auto d = hardwareDeck(deck)) neighbours_.routinePacks->triggerHotCuePad(*d, index, false);
  };
  a.fxControl = [this](std::optional<int>, int) { hardware_->syncBeatFxDisplay(); };
  a.padModeChanged = [this](int deck, int code) {
    if (auto d = hardwareDeck(deck)) setPadMode(*d, code);
  };
  a.eqChanged = [this](int deck, std::optional<double>, std::optional<double>, std::optional<double>) {
    if (hardwareDeck(deck)) notifyListeners();
  };
  a.filterChanged = [this](int deck, double value) {
    if (auto d = hardwareDeck(deck)) (void)mixer_->setFilter(*d, value, ActionSource::hardware);
  };
  a.fxKnobChanged = [this](int deck, int, double) {
    if (hardwareDeck(deck)) notifyListeners();
  };
  a.fxToggleChanged = [this](int deck, int slot, bool) {
    if (auto d = hardwareDeck(deck)) toggleFxSlot(*d, slot);
  };
  a.setMasterVolumeOutput = [this](double level) {
    if (hasEngineTable()) bindings_->mixer().setMasterGain(level);
  };
  a.setCueMixOutput = [this](double mix) {
    if (hasEngineTable()) bindings_->mixer().setCueMix(mix);
  };
  a.setHeadphoneLevelOutput = [this](double level) {
    if (hasEngineTable()) bindings_->mixer().setHeadphoneGain(level);
  };
  a.setLoopIn = [this](int deck) {
    if (hardwareDeck(deck)) (void)transportSession().run([this, deck] { transportOps().loopIn(deck); });
  };
  a.setLoopOut = [this](int deck) {
    if (hardwareDeck(deck)) (void)transportSession().run([this, deck] { transportOps().loopOut(deck); });
  };
  a.reloopExit = [this](int deck) {
    if (hardwareDeck(deck)) (void)transportSession().run([this, deck] { transportOps().reloop(deck); });
  };
  a.other = [](const HardwareRecord&) {};
  return a;
}

}  // namespace kavrel::app
