// User pads, the sampler slots and the built-in sampler sounds of the deck performance service.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/mixer_bindings.h"
#include "ffi/transport_bindings.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "performance/routines/routine_pack_service.h"
#include "state/stores/durable_file.h"
#include "state/engine_session.h"

namespace kavrel::app {

namespace {

// Out-of-range slots land on the nearest end, so the 64-entry slot tables can be indexed with any
// int: -1 gives 0 and 99 gives 63.
std::size_t slotOf(int slot) { return static_cast<std::size_t>(std::clamp(slot, 0, 63)); }

// Rounded half away from zero, then clamped; not a number gives `low`.
int roundedIn(double value, int low, int high) {
  // Must come first: std::clamp hands NaN through, and casting NaN to int is undefined.
  if (std::isnan(value)) return low;
  // Clamped while still a double, so a huge value cannot overflow the cast. With 0 to 7, 2.5 gives
  // 3 and 1e12 gives 7.
  return static_cast<int>(std::clamp(std::round(value), double(low), double(high)));
}

struct BundledSound {
  int slot;
  const char* asset;
};
// Slots 4 and 5 have no built-in sound, so samplerSlotLabel finds nothing for them and
// _installBundledSamples leaves them alone.
constexpr BundledSound kBundledSounds[] = {{0, "assets/fx/air_horn_fx.wav"},      {1, "assets/fx/club_riser_fx.wav"},
                                           {2, "assets/fx/impact_drop_fx.wav"},   {3, "assets/fx/siren_sweep_fx.wav"},
                                           {6, "assets/mc/mc_hands_up_voice.wav"}, {7, "assets/mc/mc_drop_countdown_voice.wav"}};

}  // namespace

// ---- User pads ----

void ProDjDeckFxService::triggerUserPad(KavrelDeckId deck, int pad, bool pressed) {
  // Taken as a copy, so `kind` and the parameters stay the same through the whole action even if
  // the pad is reassigned meanwhile.
  const UserPadAssignment a = userPads_[static_cast<std::size_t>(std::clamp(pad, 0, 7))];
  const QString& kind = a.actionKind;
  if (kind == QLatin1String("hot_cue")) {
    // Press and release are both passed on here; the loop, jump, groove and key shift actions
    // below act on the press alone.
    RoutinePackService::of(controller_).triggerHotCuePad(deck, roundedIn(a.paramA, 0, 7), pressed);
  } else if (kind == QLatin1String("auto_loop")) {
    // Zero, a negative length and NaN all fail the test and give a 4-beat loop.
    if (pressed) controller_.toggleLoop(deck, a.paramA > 0 ? a.paramA : 4);
  } else if (kind == QLatin1String("beat_jump")) {
    // Only exactly zero gets the default of 4; a negative value is kept and reaches the jump with
    // its sign.
    if (pressed) controller_.beatJumpDeck(deck, a.paramA == 0 ? 4 : a.paramA);
  } else if (kind == QLatin1String("fx")) {
    selectExtendedFx(roundedIn(a.paramA, 1, 35), pressed);
    // The wet amount follows the effect selection and is sent on the press only. A paramB of 0
    // leaves the present wet amount alone.
    if (pressed && a.paramB > 0) setExtendedFxWet(a.paramB);
  } else if (kind == QLatin1String("sampler")) {
    const int s = roundedIn(a.paramA, 0, 63);
    if (pressed)
      triggerSamplerPadWithMode(s);
    else
      releaseSamplerPadWithMode(s);
  } else if (kind == QLatin1String("censor")) {
    // Both switches follow the pad: holding it turns slip and reverse on, letting go turns them
    // off. Slip is sent first on either edge.
    _tryTransport([&](TransportBindings& t) { t.slip(deckIndex(deck), pressed); });
    _tryTransport([&](TransportBindings& t) { t.reverse(deckIndex(deck), pressed); });
  } else if (kind == QLatin1String("groove")) {
    // Works as a toggle: mode 0 becomes 1, and a deck in another mode goes back to 0.
    if (pressed)
      setGrooveCircuitMode(deck, grooveMode[static_cast<std::size_t>(deckIndex(deck))] == 0 ? 1 : 0, roundedIn(a.paramA, 0, 8));
  } else if (kind == QLatin1String("key_shift")) {
    // Whole semitones within an octave either way: 3.6 gives 4 and -20 gives -12.
    if (pressed) RoutinePackService::of(controller_).setKeyShift(deck, roundedIn(a.paramA, -12, 12));
  }
}

// The pad is stored before the signal, so listeners that read it back see the new assignment.
void ProDjDeckFxService::updateUserPad(int pad, const UserPadAssignment& assignment) {
  userPads_[static_cast<std::size_t>(std::clamp(pad, 0, 7))] = assignment;
  emit changed();
  _savePersisted();
}

// ---- Sampler slots ----

void ProDjDeckFxService::triggerSamplerPadWithMode(int slot) {
  // The pad sounds first and unconditionally; writing the hit down happens only while recording or
  // overdubbing.
  const int s = std::clamp(slot, 0, 63);
  controller_.triggerSamplerPad(s, 1.0);
  if (!sequenceRecording && !sequenceOverdub) return;
  // Snaps the hit to the nearest quarter beat, counted in quarters: beat 3.30 is 13.2 quarters, so
  // 13, which is stored as 3.25.
  const double q = std::round(_currentSeqBeat() * 4);
  // The fmod folds a hit rounded up to the end back to the start: in 16 beats, 15.9 rounds to 64
  // quarters, beat 16, and is stored as beat 0.
  const SamplerSeqEvent event{std::fmod(q / 4, sequenceLengthBeats), s, 1.0};
  recordedSeqEvents.push_back(event);
  std::optional<SavedSamplerSequence>& stored = savedSequences_[static_cast<std::size_t>(std::clamp(sequenceSlot, 0, 7))];
  // An overdub hit also joins the stored sequence at once, so the running playback can pick it up
  // on a later tick. An empty slot is not filled this way.
  if (sequenceOverdub && stored) stored->events.push_back(event);
  emit changed();
}

void ProDjDeckFxService::releaseSamplerPadWithMode(int slot) {
  const std::size_t s = slotOf(slot);
  // Only gate pads end on release; in the other modes the sound plays on.
  if (samplerModes[s] != SamplerTriggerMode::gate) return;
  _tryEngine([&](KavrelBindings& b) { b.stopSamplerPad(int(s)); });
}

std::optional<QString> ProDjDeckFxService::samplerSlotLabel(int slot) const {
  for (const BundledSound& sound : kBundledSounds) {
    if (sound.slot != slot) continue;
    // The FX kit is searched before the voice packs, and the first item with the same asset path
    // gives the label. If neither has it, the slot has no label.
    for (const auto& pack : {controller_.fxKitAssets(), controller_.mcVoicePacks()})
      for (const KavrelFxPackItem& item : pack)
        if (item.assetPath == QLatin1String(sound.asset)) return item.title;
  }
  return std::nullopt;
}

double ProDjDeckFxService::samplerSlotGain(int slot) const { return samplerGains[slotOf(slot)]; }
bool ProDjDeckFxService::samplerSlotSync(int slot) const { return samplerSyncFlags[slotOf(slot)]; }
bool ProDjDeckFxService::samplerSlotQuantize(int slot) const { return samplerQuantizeFlags[slotOf(slot)]; }

void ProDjDeckFxService::setSamplerSlotGain(int slot, double gain) {
  const std::size_t s = slotOf(slot);
  // NaN becomes unity gain, since the clamp would let it through.
  samplerGains[s] = std::isnan(gain) ? 1.0 : std::clamp(gain, 0.0, 2.0);
  _tryEngine([&](KavrelBindings& b) {
    // The pad's settings go out together, so the loop flag is taken again from the stored mode; a
    // gain change then leaves looping as it was.
    b.setSamplerPadConfig(int(s), 0, samplerModes[s] == SamplerTriggerMode::loop, samplerGains[s]);
  });
  emit changed();
}

void ProDjDeckFxService::setSamplerSlotMode(int slot, SamplerTriggerMode mode) {
  const std::size_t s = slotOf(slot);
  samplerModes[s] = mode;
  // The engine is told only whether the pad loops. The gate behaviour lives in
  // releaseSamplerPadWithMode, which reads the stored mode.
  _tryEngine([&](KavrelBindings& b) { b.setSamplerPadLoop(int(s), mode == SamplerTriggerMode::loop); });
  emit changed();
}

// An absent argument leaves that flag as it was. The engine still gets both flags and the slot's
// tempo in one call, so the stored values fill in the rest.
void ProDjDeckFxService::setSamplerSlotSyncQuantize(int slot, std::optional<bool> sync, std::optional<bool> quantize) {
  const std::size_t s = slotOf(slot);
  if (sync) samplerSyncFlags[s] = *sync;
  if (quantize) samplerQuantizeFlags[s] = *quantize;
  _tryTransport([&](TransportBindings& t) {
    t.setSamplerSyncQuantize(int(s), samplerQuantizeFlags[s], samplerSyncFlags[s], samplerBpms[s]);
  });
  emit changed();
}

void ProDjDeckFxService::setSamplerOutputRoute(const QString& route) {
  // Stored before setSamplerCue, whose signal announces the route as well. Route names other than
  // the two below switch the cue off.
  samplerOutputRoute = route;
  setSamplerCue(route == QLatin1String("Master + Cue") || route == QLatin1String("Cue Only"));
}

void ProDjDeckFxService::setSamplerCue(bool on) {
  samplerCue = on;
  _tryMixer([&](MixerBindings& m) { m.setSamplerCue(on); });
  emit changed();
}

void ProDjDeckFxService::captureLoopToSampler(KavrelDeckId deck, int slot) {
  _tryTransport([&](TransportBindings& t) { t.captureDeckLoopToSampler(deckIndex(deck), slot, 4); });
  const KavrelDeckState& d = controller_.deck(deck);
  // The tempo as played, not as analysed: a 120 BPM track at ratio 1.05 gives 126.
  const double bpm = d.bpm * d.tempoRatio;
  // Kept for the slot and sent along by setSamplerSlotSyncQuantize. NaN gives 124, other values
  // are held within 40 to 240.
  samplerBpms[slotOf(slot)] = std::isnan(bpm) ? 124.0 : std::clamp(bpm, 40.0, 240.0);
  emit changed();
}

// ---- Built-in sounds ----

QString ProDjDeckFxService::_bundledSamplerFolder() {
  // HOME may be unset or empty; the system's temporary folder then takes its place.
  const char* home = std::getenv("HOME");
  const QString base = home && *home ? QString::fromLocal8Bit(home) : QDir::tempPath();
  return base + QStringLiteral("/.kavreldj/bundled_sampler");
}

void ProDjDeckFxService::ensureBundledSamplerAssetsLoaded() {
  if (samplerAssetsInstalled) return;
  // Set before the work is done, so a second call does nothing even while the first installation
  // is still waiting.
  samplerAssetsInstalled = true;
  // With the engine running, the copying waits for the next turn of the event loop, so the caller
  // is not held up; having `this` as context drops the call if the service is destroyed first.
  // Otherwise the flag notes that the samples are still due.
  if (controller_.engineSession().status().is<EngineRunning>())
    QTimer::singleShot(0, this, [this] { _installBundledSamples(); });
  else
    samplesWaitForEngine_ = true;
}

void ProDjDeckFxService::_installBundledSamples() {
  // The folder may lie in the shared temporary folder: it is made for this user alone (0700), and
  // one that someone else could have planted files in (a link, another owner, writable by all)
  // is not loaded from.
  const QString folder = _bundledSamplerFolder();
  const QString parent = QFileInfo(folder).path();
  // The home or temporary folder itself must already exist; only the two levels below it are
  // created.
  if (!QDir(QFileInfo(parent).path()).exists()) return;
  try {
    createPrivateFolder(parent);
    createPrivateFolder(folder);
  } catch (const FileSystemError&) {
    return;
  }
  if (!isOwnPrivateFolder(parent) || !isOwnPrivateFolder(folder)) return;
  for (const BundledSound& sound : kBundledSounds) {
    const QString asset = QString::fromLatin1(sound.asset);
    const QString target = folder + QLatin1Char('/') + QFileInfo(asset).fileName();
    // Caught per sound, so a file that cannot be read or written costs only its own slot.
    try {
      const QFileInfo existing(target);
      // An earlier copy is reused unless it is a link or under 64 bytes, in which case it is
      // written again.
      if (!existing.exists() || existing.isSymLink() || existing.size() < 64) {
        const QString source = controller_.assetRoot() + QLatin1Char('/') + asset;
        // Skips this sound only. The source is looked for just when a copy is needed, so an
        // existing copy loads without it.
        if (!QFileInfo::exists(source)) continue;
        writeStoreFile(target, readWholeFile(source));
      }
      _tryEngine([&](KavrelBindings& b) { (void)b.loadSamplerWav(sound.slot, target); });
    } catch (const FileSystemError&) {
    }
  }
}

}  // namespace kavrel::app
