/*
 * Turns pad presses into stem gain, effect, slip, loop roll and seek calls on the controller and
 * its engine bindings, with the state of a deck held in arrays indexed by deck number. Stem and
 * slicer pads remember on press what they displace and put it back on release, so both halves must
 * name the same deck. Flips record cue positions with their time offsets and replay them one step
 * at a time through the deck's timer. Transport calls are guarded by engineAvailable, while the
 * bookkeeping and the changed signal go on without an engine.
 */
#include "performance/pads/performance_pads_service.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"
#include "performance/pads/speech_to_text.h"
#include "performance/routines/routine_pack_service.h"
#include "state/deck_state.h"

namespace kavrel::app {

namespace {

constexpr const char* kPadsAttachment = "performancePadsService";
// Stem pads and the pad FX chain use different slots, so both can run on one deck without
// overwriting each other's effect.
constexpr int kStemFxSlot = 2;
constexpr int kPadFxSlot = 1;
// The same owner number goes into the set and the release calls; the two must match for the pads
// to give back what they took.
constexpr int kPadsOwner = 3;
constexpr int kEcho = 0;
// Ten minutes. The bound also keeps an offset well inside int, to which recordFlipCueTrigger
// narrows it.
constexpr qint64 kFlipMaxOffsetMs = 600000;

// Needed in front of std::clamp, which hands a NaN straight through.
double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

QString melodyFollowModeLabel(MelodyFollowMode mode) {
  // There is no default case, so the compiler can warn when a new mode lacks a label; the return
  // after the switch serves values outside the enum.
  switch (mode) {
    case MelodyFollowMode::pentatonicLock: return QStringLiteral("Pentatonic Lock");
    case MelodyFollowMode::scaleLock: return QStringLiteral("Scale Lock");
    case MelodyFollowMode::riffFollow: return QStringLiteral("Riff Follow");
  }
  return {};
}

// ---- PadTimer ----

PadTimer::PadTimer() {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  // Capturing this holds because a PadTimer cannot be copied or moved (QTimer forbids it), and the
  // connection ends with timer_.
  QObject::connect(&timer_, &QTimer::timeout, [this] { fireNow(); });
}

// Starting again while pending replaces the action and restarts the interval, so at most one
// action waits per timer.
void PadTimer::start(int ms, std::function<void()> action) {
  action_ = std::move(action);
  timer_.start(ms);
}

void PadTimer::cancel() {
  timer_.stop();
  action_ = nullptr;
}

// Serves both the timeout and a call by hand; the stop keeps a call by hand from being followed by
// the timeout as well.
void PadTimer::fireNow() {
  timer_.stop();
  // The action is moved out before it runs because it may call start() on this same timer, as the
  // flip steps do. Clearing action_ afterwards would wipe the newly scheduled step, and running it
  // in place would destroy the function while it executes.
  std::function<void()> action = std::move(action_);
  action_ = nullptr;
  if (action) action();
}

// ---- The service ----

PerformancePadsService& PerformancePadsService::of(KavrelController& controller) {
  if (auto* existing =
          controller.findChild<PerformancePadsService*>(QLatin1String(kPadsAttachment), Qt::FindDirectChildrenOnly))
    return *existing;
  // Not leaked: the constructor makes the controller its parent, which deletes it.
  return *new PerformancePadsService(controller);
}

PerformancePadsService::PerformancePadsService(KavrelController& controller)
    : QObject(nullptr), nowMs([] { return QDateTime::currentMSecsSinceEpoch(); }), controller_(controller) {
  // The name and the parent are what `of` searches by; without either, a later call would make a
  // second service.
  setObjectName(QLatin1String(kPadsAttachment));
  setParent(&controller);
  speechToText_ = new SpeechToTextRunner(this);
  // Workers get only the path and a copy of the loader's settings.
  const NativeLoader loader = controller.bindings().nativeLoader();
  engine.melodyRiff = [loader](const QString& path) { return KavrelBindings::extractMelodyRiffInWorker(path, loader); };
  engine.vocalSlices = [loader](const QString& path) { return KavrelBindings::extractVocalSlicesInWorker(path, loader); };
  RoutinePackService::of(controller).padForwards = this;
}

PerformancePadsService::~PerformancePadsService() {
  // Only an existing routine service is told: none is made while the controller goes.
  if (auto* routine = controller_.findChild<RoutinePackService*>(QString(), Qt::FindDirectChildrenOnly);
      routine != nullptr && routine->padForwards == this)
    routine->padForwards = nullptr;
}

void PerformancePadsService::setSpeechToText(const QStringList& candidates, int limitMs) {
  // A reference taken earlier from speechToText() is dangling after this.
  delete speechToText_;
  speechToText_ = new SpeechToTextRunner(this, candidates, limitMs);
}

bool PerformancePadsService::engineAvailable() const { return controller_.bindings().isAvailable(); }

KavrelDeckState& PerformancePadsService::deckState(KavrelDeckId deck) const { return controller_.deckForServices(deck); }

// The tempo as heard: 125 BPM at a ratio of 1.04 gives 130. It may be zero or not finite, so
// callers bound it before dividing.
double PerformancePadsService::deckTempo(KavrelDeckId deck) const {
  const KavrelDeckState& d = deckState(deck);
  return d.bpm * d.tempoRatio;
}

// ---- Stem pad FX ----

void PerformancePadsService::triggerStemPadFx(KavrelDeckId deck, int pad, bool pressed) {
  pad = std::clamp(pad, 0, 3);
  const std::size_t i = slot(deck);
  const int d = deckIndex(deck);
  KavrelBindings& bindings = controller_.bindings();
  if (pressed) {
    // Saved on the first press only. A second press before the release would otherwise record the
    // gains already cut to 0 as the ones to restore.
    if (!savedStemGains[i]) savedStemGains[i] = deckState(deck).stemGains;
    stemPadFxActive[i] = pad;
    switch (pad) {
      case 0:
        controller_.setStemGain(deck, KavrelStemRole::vocals, 0);
        bindings.setFxOwned(d, kStemFxSlot, kEcho, true, kPadsOwner, 0.8);
        break;
      case 1:
        controller_.setStemGain(deck, KavrelStemRole::melody, 0);
        controller_.setStemGain(deck, KavrelStemRole::drums, 0);
        bindings.setFxOwned(d, kStemFxSlot, kEcho, true, kPadsOwner, 0.78);
        break;
      case 2:
        if (engineAvailable()) bindings.transport().loopRoll(d, true, 0.25);
        break;
      default: controller_.setStemGain(deck, KavrelStemRole::bass, 0); break;
    }
  } else if (stemPadFxActive[i] == pad) {
    stemPadFxActive[i].reset();
    // Copied before the reset, since restore reads it afterwards.
    const std::optional<std::array<double, 6>> saved = savedStemGains[i];
    savedStemGains[i].reset();
    const auto restore = [&](KavrelStemRole role) {
      // Gains are indexed by the role's enum value, so the order of KavrelStemRole and of the
      // stemGains array must agree. Full gain stands in when nothing was saved.
      controller_.setStemGain(deck, role, saved ? (*saved)[static_cast<std::size_t>(role)] : 1.0);
    };
    switch (pad) {
      case 0:
        restore(KavrelStemRole::vocals);
        bindings.setFxOwned(d, kStemFxSlot, kEcho, false, kPadsOwner, 0);
        break;
      case 1:
        restore(KavrelStemRole::melody);
        restore(KavrelStemRole::drums);
        bindings.setFxOwned(d, kStemFxSlot, kEcho, false, kPadsOwner, 0);
        break;
      case 2:
        if (engineAvailable()) bindings.transport().loopRoll(d, false, 0.25);
        break;
      default: restore(KavrelStemRole::bass); break;
    }
    bindings.releaseFxOwner(d, kStemFxSlot, kPadsOwner);
  }
  emit changed();
}

// ---- Slicer ----

void PerformancePadsService::triggerSlicerPad(KavrelDeckId deck, int pad, bool pressed) {
  pad = std::clamp(pad, 0, 7);
  const std::size_t i = slot(deck);
  const KavrelDeckState& state = deckState(deck);
  // Without a known duration, seeks are bounded to 300 seconds.
  const double limit = state.durationS > 0 ? state.durationS : 300.0;
  const bool available = engineAvailable();
  if (pressed) {
    double tempo = deckTempo(deck);
    // Written as a negated comparison so that NaN also falls back to the track's own tempo, or to
    // 124 without a track.
    if (!(tempo >= 40)) tempo = state.track ? state.track->bpm : 124.0;
    tempo = std::clamp(finiteOr(tempo, 124.0), 40.0, 240.0);
    const double beat = 60.0 / tempo;
    const double window = beat * 8;
    // Kept from the first press of a run: moving to another pad without releasing must not make
    // the sliced position the new origin.
    if (!slicerOriginS[i]) {
      slicerOriginS[i] = state.positionS;
      slicerPressedAtMs[i] = nowMs();
    }
    // The eight pads split an eight-beat window counted from the start of the track. At 120 BPM a
    // beat is 0.5 s and the window 4 s, so from 9.3 s the window starts at 8 s and pad 3 seeks to
    // 9.5 s.
    const double windowStart = std::floor(state.positionS / window) * window;
    const double target = std::clamp(windowStart + pad * beat, 0.0, limit);
    slicerActivePad[i] = pad;
    // Slip goes on before the jump, and on release it goes off before the seek back.
    if (available) controller_.bindings().transport().slip(deckIndex(deck), true);
    controller_.seekDeck(deck, target);
  } else {
    // Both values are copied out first because the resets below clear them.
    const std::optional<double> origin = slicerOriginS[i];
    const std::optional<qint64> pressedAt = slicerPressedAtMs[i];
    slicerOriginS[i].reset();
    slicerPressedAtMs[i].reset();
    slicerActivePad[i].reset();
    if (available) controller_.bindings().transport().slip(deckIndex(deck), false);
    if (origin) {
      double elapsed = 0;
      // The deck returns to where it would have been without the slicing. From an origin of 10 s,
      // 1500 ms held at a ratio of 1.1 lands at 11.65 s; a paused deck returns to the origin
      // itself.
      if (pressedAt && state.isPlaying) elapsed = double(nowMs() - *pressedAt) / 1000.0 * state.tempoRatio;
      controller_.seekDeck(deck, std::clamp(*origin + elapsed, 0.0, limit));
    }
  }
  emit changed();
}

// ---- Pad FX chain ----

void PerformancePadsService::triggerPadFxChain(KavrelDeckId deck, int pad, bool pressed, bool latch) {
  pad = std::clamp(pad, 0, 7);
  const std::size_t i = slot(deck);
  const int d = deckIndex(deck);
  const PadFxChainPreset& preset = kPadFxChainPresets[static_cast<std::size_t>(pad)];
  const auto switchOff = [&] {
    controller_.bindings().setFxOwned(d, kPadFxSlot, preset.effect, false, kPadsOwner, 0);
    controller_.bindings().releaseFxOwner(d, kPadFxSlot, kPadsOwner);
    emit changed();
  };
  if (pressed) {
    // In latch mode a second press of the active pad switches it off, and the release that follows
    // finds no active pad and does nothing more.
    if (latch && padFxChainActive[i] == pad) {
      padFxChainActive[i].reset();
      padFxChainLatched[i] = false;
      return switchOff();
    }
    padFxChainActive[i] = pad;
    padFxChainLatched[i] = latch;
    if (engineAvailable()) controller_.bindings().transport().fxDivision(d, kPadFxSlot, preset.divisionBeats);
    controller_.bindings().setFxOwned(d, kPadFxSlot, preset.effect, true, kPadsOwner, preset.amount);
    emit changed();
    return;
  }
  // A latched effect outlives its release, and the release of a pad that has since been replaced
  // must not switch off its successor.
  if (padFxChainLatched[i] || padFxChainActive[i] != pad) {
    emit changed();
    return;
  }
  padFxChainActive[i].reset();
  switchOff();
}

// ---- Quick censor ----

void PerformancePadsService::setQuickCensor(KavrelDeckId deck, bool on) {
  const std::size_t i = slot(deck);
  // Repeated calls with the same value stop here, so slip and reverse are switched once per
  // change.
  if (quickCensorOn[i] == on) return;
  quickCensorOn[i] = on;
  const int d = deckIndex(deck);
  if (engineAvailable()) {
    TransportBindings& transport = controller_.bindings().transport();
    if (on) {
      // Slip comes on before reverse and goes off after it, so the whole reversed stretch lies
      // inside slip.
      transport.slip(d, true);
      transport.reverse(d, true);
    } else {
      transport.reverse(d, false);
      transport.slip(d, false);
    }
  }
  controller_.setStemGain(deck, KavrelStemRole::vocals, on ? 0.0 : 1.0);
  emit changed();
}

// ---- Flips ----

void PerformancePadsService::startFlipRecord(KavrelDeckId deck) {
  const std::size_t i = slot(deck);
  flipEvents_[i].clear();
  flipRecording[i] = true;
  // The timer of a running flip is not cancelled; its pending step sees this flag down and ends
  // without seeking.
  flipPlaying[i] = false;
  flipRecordStartMs[i] = nowMs();
  emit changed();
}

void PerformancePadsService::stopFlipRecord(KavrelDeckId deck) {
  flipRecording[slot(deck)] = false;
  emit changed();
}

void PerformancePadsService::recordFlipCueTrigger(KavrelDeckId deck, double positionS) {
  const std::size_t i = slot(deck);
  if (!flipRecording[i]) return;
  // A wall clock set back during the recording gives 0 instead of a negative offset.
  qint64 offset = std::clamp<qint64>(nowMs() - flipRecordStartMs[i], 0, kFlipMaxOffsetMs);
  if (flipQuantize[i]) {
    const double tempo = std::clamp(finiteOr(deckTempo(deck), 60.0), 60.0, 200.0);
    // A beat holds four sixteenths: at 120 BPM one lasts 125 ms, so an offset of 300 ms (2.4
    // sixteenths) becomes 250 ms.
    const double sixteenth = 60000.0 / tempo / 4.0;
    // Snapped to the nearest sixteenth, still within the recording's length.
    offset = std::min<qint64>(std::llround(std::round(double(offset) / sixteenth) * sixteenth), kFlipMaxOffsetMs);
  }
  flipEvents_[i].push_back({int(offset), positionS});
  emit changed();
}

void PerformancePadsService::playFlip(KavrelDeckId deck) {
  const std::size_t i = slot(deck);
  // Playback works on its own copy, so a new recording can clear the stored events while steps are
  // still waiting.
  std::vector<FlipCueEvent> events = flipEvents_[i];
  if (events.empty()) return;
  // Must come before the flag is raised: it cancels the steps of an earlier run and lowers the
  // same flag.
  stopFlip(deck);
  flipPlaying[i] = true;
  // The first cue plays at once; its own offset from the start of the recording is not waited for.
  controller_.seekDeck(deck, events.front().cuePositionS);
  if (events.size() >= 2 || flipLoop[i]) flipStep(deck, std::move(events), 1);
  emit changed();
}

// Schedules event k, which must be at least 1 because the wait is measured from event k - 1. Each
// timeout seeks and then schedules the next step.
void PerformancePadsService::flipStep(KavrelDeckId deck, std::vector<FlipCueEvent> events, std::size_t k) {
  const std::size_t i = slot(deck);
  if (!flipPlaying[i]) return;
  if (k < events.size()) {
    // Offsets of 0, 500 and 505 ms give waits of 500 and 20 ms; the lower bound also covers events
    // with equal offsets.
    const int wait = std::clamp(events[k].offsetMs - events[k - 1].offsetMs, 20, 60000);
    flipTimer[i].start(wait, [this, deck, events = std::move(events), k]() mutable {
      if (!flipPlaying[slot(deck)]) return;
      controller_.seekDeck(deck, events[k].cuePositionS);
      flipStep(deck, std::move(events), k + 1);
    });
  } else if (flipLoop[i]) {
    const double tempo = std::clamp(finiteOr(deckTempo(deck), 60.0), 60.0, 200.0);
    const int wait = std::clamp(int(std::lround(60000.0 / tempo)), 150, 2000);
    flipTimer[i].start(wait, [this, deck, events = std::move(events)]() mutable {
      if (!flipPlaying[slot(deck)]) return;
      controller_.seekDeck(deck, events.front().cuePositionS);
      flipStep(deck, std::move(events), 1);
    });
  } else {
    flipPlaying[i] = false;
    flipTimer[i].cancel();
    emit changed();
  }
}

void PerformancePadsService::stopFlip(KavrelDeckId deck) {
  const std::size_t i = slot(deck);
  flipTimer[i].cancel();
  flipPlaying[i] = false;
  emit changed();
}

void PerformancePadsService::toggleFlipLoop(KavrelDeckId deck) {
  flipLoop[slot(deck)] = !flipLoop[slot(deck)];
  emit changed();
}

void PerformancePadsService::toggleFlipQuantize(KavrelDeckId deck) {
  flipQuantize[slot(deck)] = !flipQuantize[slot(deck)];
  emit changed();
}

// ---- Scratch bank ----

void PerformancePadsService::assignScratchBankSlot(int index, const KavrelTrack& track, double positionS) {
  scratchBank_[static_cast<std::size_t>(std::clamp(index, 0, 7))] = ScratchBankSlot{track.title, track.assetPath, positionS};
  emit changed();
}

bool PerformancePadsService::triggerScratchBankSlot(KavrelDeckId deck, int index) {
  const std::optional<ScratchBankSlot> stored = scratchBank_[static_cast<std::size_t>(std::clamp(index, 0, 7))];
  if (!stored) return false;
  if (const auto& library = controller_.neighbours().library) {
    for (const KavrelTrack& track : library->tracks()) {
      if (track.assetPath != stored->trackPath) continue;
      // Copied so that the load does not depend on a reference into the library's list.
      const KavrelTrack copy = track;
      controller_.loadTrack(deck, copy);
      break;
    }
  }
  controller_.seekDeck(deck, stored->stashPositionS);
  if (!deckState(deck).isPlaying) controller_.togglePlayPause(deck);
  emit changed();
  return true;
}

// ---- Instant edits ----

void PerformancePadsService::applyInstantEdit(KavrelDeckId deck, FlipInstantEdit edit) {
  const KavrelDeckState& state = deckState(deck);
  // A copy, because firstSection returns pointers into it that are used further down.
  const std::vector<TrackSection> sections = state.track ? state.track->sections : std::vector<TrackSection>{};
  // Finds the earliest section in track order that contains any of the words, whatever the order
  // of the words. Labels are upper-cased first, so the words must be given in capitals.
  const auto firstSection = [&](std::initializer_list<const char*> words) -> const TrackSection* {
    for (const TrackSection& s : sections) {
      const QString label = s.label.toUpper();
      for (const char* w : words)
        if (label.contains(QLatin1String(w))) return &s;
    }
    return nullptr;
  };
  CoPilotPort* coPilot = controller_.neighbours().coPilot.get();
  switch (edit) {
    case FlipInstantEdit::introPlus8:
      if (coPilot) {
        PreTriggerOptions options;
        // 32 beats are eight bars of four.
        options.loopBeats = 32;
        options.loopCycles = 1;
        coPilot->armPreTrigger(PreTriggerBoundary::nextBar, deck, QStringLiteral("INTRO +8 (8-Bar Loop)"),
                               PreTriggerKind::engageLoop, options);
      }
      break;
    case FlipInstantEdit::skipVerse: {
      const TrackSection* target = firstSection({"BUILD", "CHORUS", "DROP"});
      const QString label = QStringLiteral("SKIP VRS → ") + (target ? target->label : QStringLiteral("DROP"));
      // Without a matching section the jump goes 16 seconds past the current position.
      if (coPilot) coPilot->queueSectionChain(deck, label, target ? target->startS : state.positionS + 16);
      break;
    }
    case FlipInstantEdit::cleanEdit:
      setQuickCensor(deck, true);
      // With this as context the timer is dropped if the service goes first.
      QTimer::singleShot(cleanEditMs, this, [this, deck] { setQuickCensor(deck, false); });
      break;
    // The target is the first section labelled as a drop, else the track's first cue point, else
    // its start.
    case FlipInstantEdit::reDrop: {
      const TrackSection* drop = firstSection({"DROP"});
      double target = 0;
      if (drop) target = drop->startS;
      else if (state.track) target = firstCuePointS(*state.track).value_or(0.0);
      if (coPilot) coPilot->queueSectionChain(deck, QStringLiteral("RE-DROP"), target);
      break;
    }
  }
  emit changed();
}

}  // namespace kavrel::app
