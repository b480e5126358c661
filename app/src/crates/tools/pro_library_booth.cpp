// The booth settings of the library tools: audio interface, DVS, video mixer, view toggles,
// workspace modes, the dual player and the laptop shortcuts.

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"
#include "state/mixer_controller.h"

namespace kavrel::app {

namespace {

// std::clamp hands NaN back unchanged, as comparisons with it are false, so NaN is mapped to `low`
// first. With bounds 0 and 1, 1.7 gives 1 and NaN gives 0.
double clamped(double value, double low, double high) { return std::isnan(value) ? low : std::clamp(value, low, high); }

}  // namespace

// Fields left unset in `changes` keep their current value. The device is opened on each call, with
// the merged settings, and these are saved whatever status the open returns; the caller learns of
// a failure from the returned status alone.
int ProLibraryEditService::applyAudioInterfaceSettings(const AudioInterfaceChanges& changes) {
  // Two kinds of absence: an unset optional leaves the device as it is, while a set but empty text
  // clears it to nullopt.
  if (changes.deviceId) deviceId = changes.deviceId->isEmpty() ? std::nullopt : changes.deviceId;
  if (changes.sampleRate) sampleRate = *changes.sampleRate;
  if (changes.bufferFrames) bufferFrames = *changes.bufferFrames;
  if (changes.externalMixer) {
    externalMixer = *changes.externalMixer;
    // The lambda reads the member, so the assignment has to come first; the mode is sent before
    // the device is opened below.
    _tryTransport([this](TransportBindings& t) { t.setExternalMixerMode(externalMixer); });
  }
  if (changes.computerSpeakers) computerSpeakers = *changes.computerSpeakers;
  const int status = controller_.bindings().openAudioDevice(deviceId, sampleRate, bufferFrames);
  changedAndSaved();
  return status;
}

void ProLibraryEditService::setDvsMode(KavrelDeckId deck, int mode) {
  // The stored and the sent mode are the same clamped number: 7 becomes 2, -1 becomes 0.
  const int value = std::clamp(mode, 0, 2);
  dvsModes[std::size_t(deckIndex(deck))] = value;
  _tryTransport([deck, value](TransportBindings& t) { t.setDvsMode(deckIndex(deck), value); });
  emit changed();
}

void ProLibraryEditService::setDvsCalibration(std::optional<QString> carrierProfile, std::optional<bool> phonoPreamp,
                                              std::optional<double> noiseFloorDb) {
  if (carrierProfile) dvsCarrierProfile = *carrierProfile;
  if (phonoPreamp) dvsPhonoPreamp = *phonoPreamp;
  // -70 is stored as -60, and so is NaN.
  if (noiseFloorDb) dvsNoiseFloorDb = clamped(*noiseFloorDb, -60.0, -12.0);
  changedAndSaved();
}

void ProLibraryEditService::setVideoConfig(const VideoChanges& changes) {
  if (changes.customText) customText = *changes.customText;
  if (changes.audioLinkXfader) audioLinkXfader = *changes.audioLinkXfader;
  // Stored even while audioLinkXfader is on; videoCrossfader() returns it once the link is off.
  if (changes.crossfader) _videoCrossfader = clamped(*changes.crossfader, 0.0, 1.0);
  if (changes.transition) transition = *changes.transition;
  if (changes.effect) effect = *changes.effect;
  if (changes.logoVisible) logoVisible = *changes.logoVisible;
  if (changes.externalOutput) externalOutput = *changes.externalOutput;
  emit changed();
}

double ProLibraryEditService::videoCrossfader() const {
  if (audioLinkXfader) return controller_.mixer().crossfader().value().position;
  return _videoCrossfader;
}

void ProLibraryEditService::toggleVerticalWaveforms() {
  verticalWaveforms = !verticalWaveforms;
  changedAndSaved();
}

void ProLibraryEditService::toggleThreeBandWaveform() {
  threeBandWaveform = !threeBandWaveform;
  changedAndSaved();
}

void ProLibraryEditService::toggleVocalOverlay() {
  showVocalOverlay = !showVocalOverlay;
  changedAndSaved();
}

// Emits changed() directly, where the three waveform and overlay toggles above go through
// changedAndSaved().
void ProLibraryEditService::toggleSubBrowser() {
  subBrowserVisible = !subBrowserVisible;
  emit changed();
}

void ProLibraryEditService::toggleColumnView() {
  columnViewVisible = !columnViewVisible;
  emit changed();
}

// Like the three mode setters below, emits without comparing with the old value, so a directly
// connected slot that calls the setter again would recurse.
void ProLibraryEditService::setExportMode(bool on) {
  exportMode = on;
  emit changed();
}

void ProLibraryEditService::setPracticeMode(bool on) {
  practiceMode = on;
  emit changed();
}

void ProLibraryEditService::setOfflineMode(bool on) {
  offlineMode = on;
  emit changed();
}

void ProLibraryEditService::setDualPlayerMode(bool on) {
  dualPlayerMode = on;
  emit changed();
}

// Moves the mixer's crossfader too, whether or not dualPlayerMode is on, and before listeners hear
// of the change. The mixer's result is dropped, so dualPlayerBlend keeps the clamped request.
void ProLibraryEditService::setDualPlayerBlend(double blend) {
  dualPlayerBlend = clamped(blend, 0.0, 1.0);
  (void)controller_.mixer().setCrossfader(dualPlayerBlend, ActionSource::ui);
  emit changed();
}

void ProLibraryEditService::setLaptopShortcutsEnabled(bool on) {
  laptopShortcutsEnabled = on;
  changedAndSaved();
}

}  // namespace kavrel::app
