// The director's lifecycle, held controls, human overrides, release, and the booth and AI layer
// mirrors.
#include "director/ai_action_director.h"

#include <QDir>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include "autodj/heard_deck.h"
#include "controller/kavrel_controller.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {

constexpr std::array<KavrelDeckId, 4> kDecks{KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d};
constexpr double kHardwareFaderMove = 0.03;
constexpr double kHardwareKnobMove = 0.02;

// Controller hardware control codes.
enum HardwareCode {
  kPlay = 0,
  kCue = 1,
  kJog = 3,
  kJogSearch = 4,
  kChannelFader = 6,
  kCrossfader = 7,
  kEqHigh = 8,
  kEqMid = 9,
  kEqLow = 10,
  kFilter = 11,
};

// Booth feedback kinds.
enum FeedbackKind {
  kHotCueLeds = 9,
  kFxLeds = 12,
  kAutoDjLed = 14,
  kAiLayersLed = 26,
  kDropSwapLed = 27,
  kQuantizeLed = 39,
};

}  // namespace

AiActionDirector::AiActionDirector(KavrelController& controller, AiActionDirectorOptions options)
    : controller_(controller), clock_(std::move(options.clock)), matrixPath_(std::move(options.matrixPath)) {
  if (!clock_) clock_ = [&controller] { return controller.monotonicNow(); };
  if (matrixPath_.isEmpty())
    matrixPath_ = QDir(controller.dataFolder()).filePath(QStringLiteral("ai_level_action_matrix_v1.json"));
  loadActionMatrixFromDisk();
  actionSub_ = controller.deckActionBus().subscribe([this](const DeckActionEvent& e) { onActionEvent(e); });
  // Queued: control events reach the director after the dispatch that produced them.
  hwControlSub_ = connect(&controller.hardware(), &HardwareController::controlEvent, this,
                          [this](const HardwareControlEvent& e) { onHardwareControl(e); }, Qt::QueuedConnection);
}

AiActionDirector::~AiActionDirector() { dispose(); }

DirectorFactory AiActionDirector::factory(AiActionDirectorOptions options) {
  return [options](KavrelController& controller) -> std::shared_ptr<DirectorPort> {
    return std::make_shared<AiActionDirector>(controller, options);
  };
}

AiActionDirectorOptions AiActionDirector::isolatedOptions() {
  // A folder name nobody has used: nothing is read, and a switch creates the folder.
  const QString folder = QDir::temp().filePath(QStringLiteral("kavrel-director-") +
                                               QUuid::createUuid().toString(QUuid::WithoutBraces));
  AiActionDirectorOptions options;
  options.matrixPath = QDir(folder).filePath(QStringLiteral("ai_level_action_matrix_v1.json"));
  return options;
}

AiActionDirector* AiActionDirector::maybeFor(KavrelController& controller) {
  return maybeForMixer(&controller.mixer());
}

AiActionDirector* AiActionDirector::maybeForMixer(const MixerController* mixer) {
  return dynamic_cast<AiActionDirector*>(DirectorPort::maybeForMixer(mixer));
}

void AiActionDirector::setStatusText(const QString& text) {
  if (text == statusText_) return;
  statusText_ = text;
  notify();
}

Listenable AiActionDirector::holdChanges() { return Listenable::of(this, &AiActionDirector::changed); }

std::chrono::microseconds AiActionDirector::now() const { return clock_(); }

KavrelDeckState& AiActionDirector::deckState(KavrelDeckId deck) { return controller_.mutableDeck(deck); }

void AiActionDirector::dispose() {
  if (disposed_) return;
  disposed_ = true;
  controller_.deckActionBus().unsubscribe(actionSub_);
  disconnect(hwControlSub_);
  managedControls_.clear();
  humanOverrides_.clear();
  lastHardwareValues_.clear();
}

// ---- Held controls ----

bool AiActionDirector::isControlAiActive(std::optional<KavrelDeckId> deck, AiControlTarget target) {
  return std::find(managedControls_.begin(), managedControls_.end(), AiControlPair{deck, target}) !=
         managedControls_.end();
}

bool AiActionDirector::isDeckAiActive(KavrelDeckId deck) {
  return std::any_of(managedControls_.begin(), managedControls_.end(),
                     [deck](const AiControlPair& p) { return p.first == deck; });
}

void AiActionDirector::holdPair(std::optional<KavrelDeckId> deck, AiControlTarget target) {
  if (!isControlAiActive(deck, target)) managedControls_.emplace_back(deck, target);
}

void AiActionDirector::dropPair(std::optional<KavrelDeckId> deck, AiControlTarget target) {
  managedControls_.erase(std::remove(managedControls_.begin(), managedControls_.end(), AiControlPair{deck, target}),
                         managedControls_.end());
}

std::int64_t AiActionDirector::computeActiveControlsSig() const {
  // Unsigned arithmetic wraps; the result is read back as a signed 64-bit value.
  std::uint64_t s = 31u * static_cast<std::uint64_t>(managedControls_.size());
  for (const auto& [deck, target] : managedControls_) {
    const std::int64_t d = deck ? deckIndex(*deck) : -1;
    const auto t = static_cast<std::int64_t>(target);
    s = (s * 37u) ^ static_cast<std::uint64_t>(d * 17 + t);
  }
  return static_cast<std::int64_t>(s);
}

void AiActionDirector::notifyUiThrottled(bool force) {
  const std::int64_t sig = computeActiveControlsSig();
  const std::chrono::microseconds t = now();
  if (!force && sig == lastControlsSig_ && lastUiNotifyAt_.count() != 0 && t - lastUiNotifyAt_ < kNotifyThrottle)
    return;
  lastControlsSig_ = sig;
  lastUiNotifyAt_ = t;
  notify();
}

std::optional<AiActionKind> AiActionDirector::activeMidTrackAction(KavrelDeckId deck) const {
  return holds(deck).activeAction;
}

void AiActionDirector::setActiveMidTrackAction(KavrelDeckId deck, std::optional<AiActionKind> kind) {
  hold(deck).activeAction = kind;
}

void AiActionDirector::steerActions(std::optional<DjInstructionDirective> directive) {
  steerDirective_ = std::move(directive);
  invalidateDeckActionPlans();
}

// ---- Human overrides ----

void AiActionDirector::override(std::optional<KavrelDeckId> deck, AiControlTarget target,
                                std::chrono::microseconds until) {
  humanOverrides_[{deck, target}] = until;
  dropPair(deck, target);
}

bool AiActionDirector::isOverridden(std::optional<KavrelDeckId> deck, AiControlTarget target) {
  const auto it = humanOverrides_.find({deck, target});
  if (it == humanOverrides_.end()) return false;
  if (now() < it->second) return true;
  humanOverrides_.erase(it);
  return false;
}

void AiActionDirector::yieldMixerHold(KavrelDeckId deck, AiControlTarget target) {
  // The DJ's value is the one to keep from now on: the saved one is forgotten with the hold, so a
  // later move saves the DJ's value and a release never puts the old one back over it.
  DeckHolds& h = hold(deck);
  switch (target) {
    case AiControlTarget::fader:
      h.fader = false;
      h.faderRestore.reset();
      break;
    case AiControlTarget::eqLow:
      h.eqLow = false;
      h.eqLowRestore.reset();
      break;
    case AiControlTarget::eqMid:
    case AiControlTarget::eqHigh:
      h.eqMidHigh = false;
      h.eqMidHighRestore.reset();
      break;
    case AiControlTarget::filter:
      h.filter = false;
      h.filterRestore.reset();
      break;
    default: break;
  }
}

void AiActionDirector::clearHumanOverrides() {
  humanOverrides_.clear();
  notify();
}

void AiActionDirector::endLiveScratch(KavrelDeckId deck) {
  DeckHolds& h = hold(deck);
  if (!h.liveScratch) return;
  h.liveScratch = false;
  h.liveScratchRoutine.reset();
  h.liveScratchTechnique.reset();
  controller_.bindings().scratchMove(deckIndex(deck), false, 1.0);
}

void AiActionDirector::dropFlip(KavrelDeckId deck) {
  DeckHolds& h = hold(deck);
  if (!h.flip && !h.flipPattern) return;
  const int i = deckIndex(deck);
  if (tryTransport([i](TransportBindings& t) { t.setFlipRhythmCrossfaderFlip(i, 0); }) == SendResult::refused) return;
  h.flip = false;
  h.flipPattern.reset();
}

void AiActionDirector::onActionEvent(const DeckActionEvent& event) {
  if (disposed_ || event.phase != ActionPhase::requested) return;
  if (event.source != ActionSource::ui && event.source != ActionSource::hardware) return;
  const std::chrono::microseconds until = now() + kOverrideLength;
  const std::optional<KavrelDeckId> deck = event.deck;
  // A DJ controller's mixer move on the engine's bridge, as the mixer takes it in. Through the
  // app's own hardware session the director hears the same move as a hardware control and judges
  // it there (a knob's first value only says where it stands): one road per move. From another
  // controller on the bridge it is the DJ's hand on a control the director holds; on any other the
  // director has nothing to let go of, and AUTO stays on.
  if (event.source == ActionSource::hardware && isMixerMove(event.kind) &&
      (controller_.hardware().attachedEngine() != 0 || !holdsControl(deck, event.kind)))
    return;
  // Nothing here starts a mixer action: the bus refuses actions from inside its delivery. The
  // takeover lets go without putting values back, which sends no mixer command.
  switch (event.kind) {
    case DeckActionKind::play:
    case DeckActionKind::pause:
      override(deck, AiControlTarget::transport, until);
      if (deck) {
        setAiRtScratchRoutine(*deck, 0);
        endLiveScratch(*deck);
      }
      break;
    case DeckActionKind::loopIn:
    case DeckActionKind::loopOut:
    case DeckActionKind::autoLoop:
    case DeckActionKind::loopExit:
      override(deck, AiControlTarget::transport, until);
      if (deck) {
        hold(*deck).loop = false;
        hold(*deck).loopBeats.reset();
      }
      break;
    case DeckActionKind::trim: override(deck, AiControlTarget::trim, until); break;
    case DeckActionKind::fader:
      override(deck, AiControlTarget::fader, until);
      if (deck) yieldMixerHold(*deck, AiControlTarget::fader);
      djMovedChannelFader(deck, event.value.canConvert<double>() ? event.value.toDouble() : 0.0);
      break;
    case DeckActionKind::eq:
      override(deck, AiControlTarget::eqHigh, until);
      override(deck, AiControlTarget::eqMid, until);
      override(deck, AiControlTarget::eqLow, until);
      if (deck) {
        yieldMixerHold(*deck, AiControlTarget::eqLow);
        yieldMixerHold(*deck, AiControlTarget::eqMid);
      }
      break;
    case DeckActionKind::filter:
      override(deck, AiControlTarget::filter, until);
      if (deck) yieldMixerHold(*deck, AiControlTarget::filter);
      break;
    case DeckActionKind::crossfader:
      override(std::nullopt, AiControlTarget::crossfader, until);
      for (KavrelDeckId d : kDecks) dropFlip(d);
      // The DJ's position stands: no release puts the saved one back over it.
      yieldCrossfaderHold();
      if (controller_.state().autoDjOn) controller_.triggerSeamlessAiTakeover();
      break;
    case DeckActionKind::stemGain:
      override(deck, AiControlTarget::stems, until);
      if (deck) hold(*deck).stems = false;
      break;
    case DeckActionKind::load:
    case DeckActionKind::keyLock:
    case DeckActionKind::keyShift:
    case DeckActionKind::syncMode:
    case DeckActionKind::pfl:
    case DeckActionKind::crossfaderAssign:
    case DeckActionKind::mixerSetting: break;
  }
  notify();
}

bool AiActionDirector::isMixerMove(DeckActionKind kind) {
  switch (kind) {
    case DeckActionKind::trim:
    case DeckActionKind::fader:
    case DeckActionKind::eq:
    case DeckActionKind::filter:
    case DeckActionKind::crossfader:
    case DeckActionKind::pfl:
    case DeckActionKind::crossfaderAssign:
    case DeckActionKind::mixerSetting: return true;
    default: return false;
  }
}

bool AiActionDirector::holdsControl(std::optional<KavrelDeckId> deck, DeckActionKind kind) {
  if (kind == DeckActionKind::crossfader) return crossfaderHeld_;
  if (!deck) return false;
  const DeckHolds& h = hold(*deck);
  switch (kind) {
    case DeckActionKind::fader: return h.fader;
    case DeckActionKind::eq: return h.eqLow || h.eqMidHigh;
    case DeckActionKind::filter: return h.filter;
    default: return false;
  }
}

void AiActionDirector::djMovedChannelFader(std::optional<KavrelDeckId> deck, double level) {
  if (!controller_.state().autoDjOn) return;
  if (deck) {
    std::optional<std::chrono::microseconds>& opening = openingAt_[static_cast<std::size_t>(deckIndex(*deck))];
    const std::chrono::microseconds t = now();
    const bool opens = level > 0 && ((opening && t - *opening <= kOpeningGap) ||
                                     (controller_.neighbours().autoDj &&
                                      controller_.neighbours().autoDj->setWaitsForChannel(*deck)));
    if (opens) {
      opening = t;
      return;
    }
    opening.reset();
  }
  controller_.triggerSeamlessAiTakeover();
}

void AiActionDirector::onHardwareControl(const HardwareControlEvent& event) {
  if (disposed_) return;
  const auto key = std::make_pair(event.deck, event.code);
  const auto previousIt = lastHardwareValues_.find(key);
  const std::optional<double> previous =
      previousIt == lastHardwareValues_.end() ? std::nullopt : std::optional<double>(previousIt->second);
  lastHardwareValues_[key] = event.value;
  auto moved = [&](double threshold) {
    if (!previous) return false;
    const double delta = std::abs(event.value - *previous);
    return delta > 0 && delta >= threshold;
  };
  const bool autoDj = controller_.state().autoDjOn;
  const std::chrono::microseconds until = now() + kOverrideLength;
  switch (event.code) {
    case kPlay:
      if (autoDj && event.pressed && event.deck && controller_.deck(*event.deck).isPlaying)
        controller_.triggerSeamlessAiTakeover();
      break;
    case kCue:
      if (autoDj && event.pressed) controller_.triggerSeamlessAiTakeover();
      break;
    case kJog:
    case kJogSearch:
      if (autoDj) controller_.triggerSeamlessAiTakeover();
      break;
    case kChannelFader:
      if (autoDj && moved(kHardwareFaderMove)) {
        override(event.deck, AiControlTarget::fader, until);
        djMovedChannelFader(event.deck, event.value);
      }
      break;
    case kCrossfader:
      if (autoDj && moved(kHardwareFaderMove)) {
        override(std::nullopt, AiControlTarget::crossfader, until);
        controller_.triggerSeamlessAiTakeover();
      }
      break;
    case kEqHigh:
    case kEqMid:
    case kEqLow:
      if (moved(kHardwareKnobMove)) {
        override(event.deck, AiControlTarget::eqHigh, until);
        override(event.deck, AiControlTarget::eqMid, until);
        override(event.deck, AiControlTarget::eqLow, until);
        if (event.deck) {
          yieldMixerHold(*event.deck, AiControlTarget::eqLow);
          yieldMixerHold(*event.deck, AiControlTarget::eqMid);
        }
      }
      break;
    case kFilter:
      if (moved(kHardwareKnobMove)) {
        override(event.deck, AiControlTarget::filter, until);
        if (event.deck) yieldMixerHold(*event.deck, AiControlTarget::filter);
      }
      break;
    default: break;
  }
}

// ---- Mixer writes ----

double AiActionDirector::faderReading(KavrelDeckId deck) const { return controller_.mixer().applied(deck).fader; }

bool AiActionDirector::setAiFader(KavrelDeckId deck, double level) {
  if (disposed_ || isOverridden(deck, AiControlTarget::fader)) return false;
  DeckHolds& h = hold(deck);
  if (!h.fader) {
    h.fader = true;
    if (!h.faderRestore) h.faderRestore = faderReading(deck);
  }
  holdPair(deck, AiControlTarget::fader);
  // A level the engine already reports is not asked for again: a DJ controller's move on the
  // bridge then stands until the auto-DJ's next step reads it, instead of being written over
  // unseen. (A ramp asks for a new level each step, and may still write over such a move.)
  const std::optional<EngineRoomMix> room = RoomMix::of(controller_).engine;
  if (!room || std::abs(room->deck(deckIndex(deck)).channelFader - level) > 1e-6)
    (void)controller_.mixer().setFader(deck, level, ActionSource::ai);
  notifyUiThrottled();
  return true;
}

bool AiActionDirector::setAiEq(KavrelDeckId deck, std::optional<double> lowDb, std::optional<double> midDb,
                               std::optional<double> highDb) {
  if (disposed_) return false;
  if (lowDb && isOverridden(deck, AiControlTarget::eqLow)) lowDb.reset();
  if (midDb && isOverridden(deck, AiControlTarget::eqMid)) midDb.reset();
  if (highDb && isOverridden(deck, AiControlTarget::eqHigh)) highDb.reset();
  if (!lowDb && !midDb && !highDb) return false;
  DeckHolds& h = hold(deck);
  // Saved as the engine applies them: a DJ controller's EQ is the DJ's value.
  const MixerChannelState current = controller_.mixer().applied(deck);
  if (lowDb) {
    if (!h.eqLow) {
      h.eqLow = true;
      if (!h.eqLowRestore) h.eqLowRestore = current.eqLowDb;
    }
    holdPair(deck, AiControlTarget::eqLow);
  }
  if (midDb || highDb) {
    if (!h.eqMidHigh) {
      h.eqMidHigh = true;
      if (!h.eqMidHighRestore) h.eqMidHighRestore = std::make_pair(current.eqMidDb, current.eqHighDb);
    }
    if (midDb) holdPair(deck, AiControlTarget::eqMid);
    if (highDb) holdPair(deck, AiControlTarget::eqHigh);
  }
  (void)controller_.mixer().setEq(deck, highDb, midDb, lowDb, ActionSource::ai);
  notifyUiThrottled();
  return true;
}

bool AiActionDirector::setAiFilter(KavrelDeckId deck, double value) {
  if (disposed_ || isOverridden(deck, AiControlTarget::filter)) return false;
  DeckHolds& h = hold(deck);
  if (!h.filter) {
    h.filter = true;
    if (!h.filterRestore) h.filterRestore = controller_.mixer().applied(deck).filter;
  }
  holdPair(deck, AiControlTarget::filter);
  (void)controller_.mixer().setFilter(deck, value, ActionSource::ai);
  notifyUiThrottled();
  return true;
}

bool AiActionDirector::setAiCrossfader(double position) {
  if (disposed_ || isOverridden(std::nullopt, AiControlTarget::crossfader)) return false;
  if (!crossfaderHeld_) {
    crossfaderHeld_ = true;
    if (!crossfaderRestore_) crossfaderRestore_ = controller_.mixer().appliedCrossfader().position;
  }
  holdPair(std::nullopt, AiControlTarget::crossfader);
  (void)controller_.mixer().setCrossfader(position, ActionSource::ai);
  notifyUiThrottled();
  return true;
}

// ---- Release ----

void AiActionDirector::endScratchSlip(KavrelDeckId deck) {
  DeckHolds& h = hold(deck);
  if (!h.scratchSlip) return;
  h.scratchSlip = false;
  deckState(deck).slipOn = false;
  const int i = deckIndex(deck);
  (void)tryTransport([i](TransportBindings& t) { t.slip(i, false); });
}

void AiActionDirector::releaseDeckManagedControls(KavrelDeckId deck, bool restore) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  managedControls_.erase(std::remove_if(managedControls_.begin(), managedControls_.end(),
                                        [deck](const AiControlPair& p) { return p.first == deck; }),
                         managedControls_.end());
  h.activeAction.reset();
  planState(deck).active.reset();
  planState(deck).anchor.reset();
  const bool mergeDropFired = std::exchange(h.mergeDropFired, false);
  MixerController& mixer = controller_.mixer();
  // An automatic mix's crossfader is the blend's until the mix ends, whichever deck's holds go
  // meanwhile (a signature the level no longer allows, a mid-track action on another deck, the
  // actions switched off): put back midway, it would cut the incoming deck for the engine blocks
  // until the blend's next step. Whoever ends a mix clears the flag first.
  const bool blendHoldsCrossfader = controller_.state().autoMixInProgress;

  if (!restore) {
    // The effect slots keep their on/off, but get their own wet/dry back: the envelope leaves a
    // slot at wet 0, and the DJ has no control to raise it again.
    if (std::exchange(h.echoSlot, false)) handBackFxSlot(deck, 0, false);
    if (std::exchange(h.reverbSlot, false)) handBackFxSlot(deck, 1, false);
    h.eqLow = h.eqMidHigh = h.filter = h.fader = h.stems = false;
    h.slipRollBeats.reset();
    setAiRtScratchRoutine(deck, 0);
    setAiRtFlipRhythmFlip(deck, 0);
    setAiTonePlay(deck, false, 0);
    endLiveScratch(deck);
    endScratchSlip(deck);
    // The DJ has no control of these: left on, an echo out would keep the deck silent for as
    // long as it plays, its fader and the crossfader reading open. Only a refused command leaves
    // one held, for the next release to switch off.
    switchOffAiEffects(deck, mergeDropFired);
    // Nor of the brake: held, it keeps the deck at a standstill that reads as playing.
    if (std::exchange(h.brakeStarted, false)) {
      (void)tryTransport([i](TransportBindings& t) { t.brake(i, false); });
      controller_.bindings().setKeyLock(i, true);
    }
    // The director's own loop and rolls go with it: left on, the deck would play on in them
    // under the DJ's hands, and a blend's loop on the outgoing deck stays heard.
    if (h.loop) setAiLoop(deck, false, 0);
    if (h.slipRoll) setAiSlipRoll(deck, false, 0.5);
    if (h.slipReverse) setAiSlipReverse(deck, false);
    h.loop = h.loopSlip = false;
    h.loopBeats.reset();
    h.slipRoll = h.slipReverse = false;
    // The crossfader is the DJ's again too: a later move saves the DJ's position afresh.
    if (!blendHoldsCrossfader) yieldCrossfaderHold();
    h.eqLowRestore.reset();
    h.eqMidHighRestore.reset();
    h.filterRestore.reset();
    h.faderRestore.reset();
    h.stemRestore.reset();
    h.fxSlotWetRestore = {};
    return;
  }

  // Every step keeps its bookkeeping; a human override skips only the write.
  if (std::exchange(h.eqLow, false)) {
    const double db = std::exchange(h.eqLowRestore, std::nullopt).value_or(0.0);
    if (!isOverridden(deck, AiControlTarget::eqLow)) (void)mixer.setEq(deck, std::nullopt, std::nullopt, db, ActionSource::ai);
  }
  if (std::exchange(h.eqMidHigh, false)) {
    const auto saved = std::exchange(h.eqMidHighRestore, std::nullopt).value_or(std::make_pair(0.0, 0.0));
    if (!isOverridden(deck, AiControlTarget::eqMid) && !isOverridden(deck, AiControlTarget::eqHigh))
      (void)mixer.setEq(deck, saved.second, saved.first, std::nullopt, ActionSource::ai);
  }
  if (std::exchange(h.filter, false)) {
    const double value = std::exchange(h.filterRestore, std::nullopt).value_or(0.0);
    if (!isOverridden(deck, AiControlTarget::filter)) (void)mixer.setFilter(deck, value, ActionSource::ai);
  }
  if (std::exchange(h.fader, false)) {
    const double value = std::exchange(h.faderRestore, std::nullopt).value_or(1.0);
    if (!isOverridden(deck, AiControlTarget::fader) && !shutsDeckOnAir(deck, value, std::nullopt))
      (void)mixer.setFader(deck, value, ActionSource::ai);
  }
  if (std::exchange(h.echoSlot, false)) handBackFxSlot(deck, 0, true);
  if (std::exchange(h.reverbSlot, false)) handBackFxSlot(deck, 1, true);
  if (std::exchange(h.stems, false)) {
    const auto saved = std::exchange(h.stemRestore, std::nullopt);
    if (!isOverridden(deck, AiControlTarget::stems)) restoreDeckStems(deck, saved);
  }
  // The off form forgets the loop once the engine took its exit.
  if (h.loop) setAiLoop(deck, false, 0);
  if (h.slipRoll) setAiSlipRoll(deck, false, 0.5);
  if (h.slipReverse) setAiSlipReverse(deck, false);
  if (std::exchange(h.brakeStarted, false)) {
    (void)tryTransport([i](TransportBindings& t) { t.brake(i, false); });
    controller_.bindings().setKeyLock(i, true);
    controller_.bindings().setTempo(i, 1.0);
  }
  setAiRtScratchRoutine(deck, 0);
  setAiRtFlipRhythmFlip(deck, 0);
  setAiTonePlay(deck, false, 0);
  endLiveScratch(deck);
  endScratchSlip(deck);
  switchOffAiEffects(deck, mergeDropFired);
  if (crossfaderHeld_ && !blendHoldsCrossfader) {
    crossfaderHeld_ = false;
    const std::optional<double> saved = std::exchange(crossfaderRestore_, std::nullopt);
    dropPair(std::nullopt, AiControlTarget::crossfader);
    if (saved && !isOverridden(std::nullopt, AiControlTarget::crossfader) && !shutsDeckOnAir(std::nullopt, 0, saved))
      (void)mixer.setCrossfader(*saved, ActionSource::ai);
  }
}

void AiActionDirector::yieldCrossfaderHold() {
  if (!crossfaderHeld_ && !crossfaderRestore_) return;
  crossfaderHeld_ = false;
  crossfaderRestore_.reset();
  dropPair(std::nullopt, AiControlTarget::crossfader);
}

bool AiActionDirector::shutsDeckOnAir(std::optional<KavrelDeckId> faderDeck, double fader,
                                      std::optional<double> crossfader) const {
  const KavrelDeckId onAir = controller_.state().onAirDeck;
  const RoomMix room = RoomMix::of(controller_);
  // Only a deck the room hears now can be shut.
  if (!roomHearsDeck(room, onAir) || !room.engine) return false;
  if (faderDeck == onAir && !(fader > 0)) return true;
  if (!crossfader) return false;
  return keptOutOfRoom(room, onAir, KeptOutAt{std::nullopt, *crossfader}).has_value();
}

void AiActionDirector::switchOffAiEffects(KavrelDeckId deck, bool mergeDropFired) {
  DeckHolds& h = hold(deck);
  if (h.extendedFx || h.extendedFxKind) setAiExtendedFx(deck, 0, 0);
  if (h.colorFx || h.colorFxKind) setAiColorFx(deck, 0, 0);
  if (h.mergeFx || h.mergeFxAmount) {
    if (mergeDropFired && h.mergeFxSent && h.mergeFxSent->amount == -1.0) {
      h.mergeFx = false;
      h.mergeFxAmount.reset();
      h.mergeFxSent.reset();
    } else {
      setAiMergeFx(deck, h.mergeFxSent ? h.mergeFxSent->effect : 0, 0);
    }
  }
  if (h.groove || h.grooveMode) setAiGrooveCircuit(deck, 0, 0);
}

void AiActionDirector::releaseAllControls(bool restore) {
  if (disposed_) return;
  const KavrelControllerState& s = controller_.state();
  if (s.autoMixInProgress) {
    // What an automatic mix holds (its two decks and the crossfader) is let go by its completion,
    // never before, whoever asks: putting the blend's crossfader or faders back would cut the
    // incoming deck until the next step set them again. Whoever ends a mix clears the flag first.
    // The other decks go now; their release leaves the crossfader to the blend.
    const KavrelDeckId out = s.onAirDeck;
    const KavrelDeckId in = out == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a;
    bool held = false;
    for (KavrelDeckId d : kDecks) {
      if (d == out || d == in) continue;
      held = held || hold(d).activeAction.has_value() ||
             std::any_of(managedControls_.begin(), managedControls_.end(),
                         [d](const AiControlPair& p) { return p.first == d; });
      releaseDeckManagedControls(d, restore);
    }
    if (held) notify();
    return;
  }
  bool held = !managedControls_.empty();
  for (const DeckHolds& h : decks_) held = held || h.activeAction.has_value();
  for (KavrelDeckId d : kDecks) releaseDeckManagedControls(d, restore);
  managedControls_.clear();
  for (DeckHolds& h : decks_) h.activeAction.reset();
  for (DeckPlanState& p : planStates_) p.active.reset();
  statusText_ = controller_.state().aiActionLevel == KavrelAiActionLevel::off
                    ? QStringLiteral("Manual mixing · AI Actions off")
                    : QStringLiteral("AI Actions standing by");
  if (held) notify();
}

// ---- Booth and engine mirrors ----

void AiActionDirector::syncAiLayerAudioEngine() {
  if (disposed_) return;
  const KavrelControllerState& s = controller_.state();
  int mask = 0;
  for (std::size_t i = 0; i < 5 && i < s.aiPerformerLayers.size(); ++i)
    if (s.aiPerformerLayers[i]) mask |= 1 << i;
  const int level = std::clamp(static_cast<int>(s.aiActionLevel), 0, 3);
  const double gain = std::clamp(s.aiLayerGainDb, -24.0, 12.0);
  if (aiLayerMaskSent_ == mask && aiLayerLevelSent_ == level && aiLayerGainSent_ &&
      std::abs(*aiLayerGainSent_ - gain) < 0.05)
    return;
  aiLayerMaskSent_ = mask;
  aiLayerLevelSent_ = level;
  aiLayerGainSent_ = gain;
  controller_.bindings().setAiLayerState(level, mask, gain);
}

void AiActionDirector::syncHardwareBoothFeedback() {
  if (disposed_) return;
  syncAiLayerAudioEngine();
  const KavrelControllerState& s = controller_.state();
  HardwareController& hw = controller_.hardware();
  const bool layersActive = s.aiActionLevel != KavrelAiActionLevel::off &&
                            std::any_of(s.aiPerformerLayers.begin(), s.aiPerformerLayers.end(), [](bool f) { return f; });
  const std::pair<std::optional<bool>*, std::pair<int, bool>> globals[] = {
      {&boothAutoDjSent_, {kAutoDjLed, s.autoDjOn}},
      {&boothAiLayersSent_, {kAiLayersLed, layersActive}},
      {&boothDropSwapSent_, {kDropSwapLed, s.dropSwapArmed}},
  };
  for (const auto& [sent, kindValue] : globals) {
    if (*sent == kindValue.second) continue;
    *sent = kindValue.second;
    hw.sendFeedback(kindValue.first, kindValue.second);
  }
  for (int i = 0; i < 2; ++i) {
    const KavrelDeckState& d = controller_.deck(static_cast<KavrelDeckId>(i));
    const std::array<bool, 2> fx{d.fx[0].enabled, d.fx[1].enabled};
    if (boothFxLedsSent_[static_cast<std::size_t>(i)] != fx) {
      const auto& before = boothFxLedsSent_[static_cast<std::size_t>(i)];
      for (int j = 0; j < 2; ++j)
        if (!before || (*before)[static_cast<std::size_t>(j)] != fx[static_cast<std::size_t>(j)])
          hw.sendFeedback(kFxLeds, fx[static_cast<std::size_t>(j)], i, j, 0.0);
      boothFxLedsSent_[static_cast<std::size_t>(i)] = fx;
    }
    std::array<bool, 8> cues{};
    const std::size_t cueCount = d.isLoaded && d.track ? d.track->cuePointsS.size() : 0;
    for (std::size_t j = 0; j < 8; ++j) cues[j] = cueCount > j;
    if (boothHotCueLedsSent_[static_cast<std::size_t>(i)] != cues) {
      const auto& before = boothHotCueLedsSent_[static_cast<std::size_t>(i)];
      for (std::size_t j = 0; j < 8; ++j)
        if (!before || (*before)[j] != cues[j]) hw.sendFeedback(kHotCueLeds, cues[j], i, static_cast<int>(j), 0.0);
      boothHotCueLedsSent_[static_cast<std::size_t>(i)] = cues;
    }
    double quantize = 0;
    if (d.quantizeOn) {
      const TransportTelemetry& t = controller_.telemetryHub().transport(i).value();
      const double beats = t.transportState.hasValue() ? t.transportState.value().quantizeBeats : 0;
      quantize = beats > 0 ? beats : 1.0;
    }
    if (std::abs(quantize - boothQuantizeSent_[static_cast<std::size_t>(i)]) > 0.0001) {
      boothQuantizeSent_[static_cast<std::size_t>(i)] = quantize;
      hw.sendFeedback(kQuantizeLed, d.quantizeOn, i, -1, quantize);
    }
  }
}

}  // namespace kavrel::app
